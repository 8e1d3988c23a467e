#!/usr/bin/env python3
"""The layering check on tiny trees: a sound tree passes, and each breach of the
two rules fails with a line that names it."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layering.py"

SOUND_TREE = {
    "src/menu/main_menu.h": """
        namespace pd {
        class MainMenu : public Component {
         public:
          void update_advert_display() { display_.Refresh(); }
          static int count;
          void showTickets();
        };
        }  // namespace pd
    """,
    "src/menu/main_menu.cpp": """
        #include "menu/main_menu.h"
        namespace pd {
        int MainMenu::count = 0;
        void MainMenu::showTickets() { update_advert_display(); }
        }  // namespace pd
    """,
    "src/ads/advert_display.h": """
        namespace pd {
        enum class Look { kPlain };
        class AdvertDisplay {
         public:
          void Refresh() const;
        };
        }  // namespace pd
    """,
    "src/ads/advert_display.cpp": """
        namespace pd {
        namespace {
        // void MainMenu::update_advert_display() {}  (a comment is not a definition)
        const char* kText = "MainMenu::showTickets()";
        const int kCount = MainMenu::count;
        }  // namespace
        void AdvertDisplay::Refresh() const { MainMenu::count = 1; }
        }  // namespace pd
    """,
    "devserver/CMakeLists.txt": """
        # prizedraw_client is not linked here
        add_library(prizedraw_devserver STATIC a.cpp)
        target_link_libraries(prizedraw_devserver PUBLIC
          prizedraw_wire SQLite::SQLite3)
    """,
}


def run_check(tree):
    with tempfile.TemporaryDirectory(prefix="layering-") as d:
        root = pathlib.Path(d)
        for name, text in tree.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), "--root", str(root)],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


class CheckLayeringTest(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        code, out = run_check(SOUND_TREE)
        self.assertEqual(code, 0, out)
        self.assertIn("check_layering: ok", out)

    def test_each_breach_fails_and_is_named(self):
        cases = [
            ("an area defines an operation of the controller",
             {"src/ads/menu_adverts.cpp": "namespace pd {\n\nvoid MainMenu::update_advert_display() {}\n}\n"},
             "src/ads/menu_adverts.cpp:3: defines MainMenu::update_advert_display, but MainMenu is declared in src/menu"),
            ("an area defines a static member of the controller",
             {"src/ads/count.cpp": "int pd::MainMenu::count = 2;\n"},
             "src/ads/count.cpp:1: defines MainMenu::count"),
            ("a definition with a qualified return type",
             {"src/chat/chat.cpp": "namespace pd {\nstd::string MainMenu::ChatSend(const std::string& a) const {\n  return a;\n}\n}\n"},
             "src/chat/chat.cpp:2: defines MainMenu::ChatSend"),
            ("the back end links the client library",
             {"devserver/CMakeLists.txt": "target_link_libraries(prizedraw_devserver PUBLIC prizedraw_wire prizedraw_client)\n"},
             "prizedraw_devserver links prizedraw_client"),
            ("the back end links the engine layer",
             {"devserver/CMakeLists.txt": "target_link_libraries(prizedraw_devserver PRIVATE\n  prizedraw_platform prizedraw_wire)\n"},
             "prizedraw_devserver links prizedraw_platform"),
            ("the back end does without the wire library",
             {"devserver/CMakeLists.txt": "target_link_libraries(prizedraw_devserver PUBLIC SQLite::SQLite3)\n"},
             "no target links prizedraw_wire"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                code, out = run_check({**SOUND_TREE, **changes})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("check_layering: 1 breach(es)", out)


if __name__ == "__main__":
    unittest.main()
