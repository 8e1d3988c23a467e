#!/usr/bin/env python3
"""The layering check on tiny trees: a sound tree passes, and each breach of its
rules fails with a line that names it; and a tiny CMake project that uses
cmake/layering.cmake refuses to build once a source file includes a header of a
library that its library does not link."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = CHECKOUT / "scripts" / "check_layering.py"
# A configure and build of a project of three one-line files.
BUILD_TIMEOUT = 300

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


# The graph a build of SOUND_TREE would write (paths relative to the tree):
# the menu links the adverts and the session, the adverts pass the session on,
# the session keeps the engine layer to itself, and a test program links the
# menu.
SOUND_GRAPH = {
    "owners": {
        "prizedraw_menu": ["src/menu"],
        "prizedraw_ads": ["src/ads"],
        "prizedraw_session": ["src/session"],
        "prizedraw_platform": ["src/platform"],
        "prizedraw_chat": ["src/chat"],
    },
    "targets": {
        "prizedraw_menu": {"sources": ["src/menu/main_menu.cpp"],
                           "links": ["prizedraw_ads"], "usage": ["prizedraw_ads"]},
        "prizedraw_ads": {"sources": ["src/ads/advert_display.cpp"],
                          "links": ["prizedraw_session", "fmt::fmt"], "usage": ["prizedraw_session"]},
        "prizedraw_session": {"sources": ["src/session/data.cpp"],
                              "links": ["prizedraw_platform"], "usage": []},
        "prizedraw_platform": {"sources": ["src/platform/engine.cpp"], "links": [], "usage": []},
        "prizedraw_chat": {"sources": ["src/chat/chat_feed.cpp"],
                           "links": ["prizedraw_session"], "usage": ["prizedraw_session"]},
        "test_menu": {"sources": ["tests/menu/panels_test.cpp"],
                      "links": ["prizedraw_menu", "GTest::gtest"], "usage": []},
    },
}

INCLUDE_TREE = {
    "src/platform/engine.h": "#pragma once\n",
    "src/platform/engine.cpp": '#include "platform/engine.h"\n',
    "src/session/data.h": "#pragma once\n#include <string>\n",
    "src/session/data.cpp": '#include "session/data.h"\n#include "platform/engine.h"\n',
    "src/ads/advert_display.h": '#pragma once\n#include "session/data.h"\n',
    "src/ads/advert_display.cpp": '#include "ads/advert_display.h"\n#include <fmt/format.h>\n',
    "src/chat/chat_feed.h": "#pragma once\n",
    "src/chat/chat_feed.cpp": '#include "chat/chat_feed.h"\n#include "session/data.h"\n',
    "src/menu/main_menu.h": '#pragma once\n#include "ads/advert_display.h"\n',
    "src/menu/main_menu.cpp": '#include "menu/main_menu.h"\n#include "session/data.h"\n',
    "tests/menu/menu_fixture.h": '#pragma once\n#include "menu/main_menu.h"\n',
    "tests/menu/panels_test.cpp": '#include "menu/menu_fixture.h"\n#include "ads/advert_display.h"\n',
    "devserver/CMakeLists.txt": "target_link_libraries(prizedraw_devserver PUBLIC prizedraw_wire)\n",
}


def write_tree(root, tree):
    for name, text in tree.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run_check(tree, graph=None):
    with tempfile.TemporaryDirectory(prefix="layering-") as d:
        root = pathlib.Path(d)
        write_tree(root, tree)
        command = [sys.executable, str(SCRIPT), "--root", str(root)]
        if graph is not None:
            graph = json.loads(json.dumps(graph))  # the caller's stays as it was
            for info in graph["targets"].values():
                info["sources"] = [str(root / s) for s in info["sources"]]
            (root / "graph.json").write_text(json.dumps(graph))
            command += ["--graph", str(root / "graph.json")]
        done = subprocess.run(command, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


def sound_graph():
    return json.loads(json.dumps(SOUND_GRAPH))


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

    def test_the_back_end_is_read_in_every_folder(self):
        code, out = run_check({**SOUND_TREE, "devserver/store/CMakeLists.txt":
                               "target_link_libraries(prizedraw_store PRIVATE prizedraw_session)\n"})
        self.assertEqual(code, 1, out)
        self.assertIn("devserver/store/CMakeLists.txt: prizedraw_store links prizedraw_session", out)

    def test_an_area_that_includes_its_owner_fails(self):
        cases = [
            ("a board type reaches the main menu",
             {"src/sudoku/board_view.cpp": '#include "sudoku/board_view.h"\n#include "menu/main_menu.h"\n'},
             "src/sudoku/board_view.cpp:2: includes menu/main_menu.h, a header of the controller in src/menu/"),
            ("the music reaches the title screen",
             {"src/signin/titlescreen.h": "#pragma once\n",
              "src/audio/title_music.cpp": '  #  include "signin/titlescreen.h"\n'},
             "src/audio/title_music.cpp:1: includes signin/titlescreen.h"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                code, out = run_check({**SOUND_TREE, **changes})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("check_layering: 1 breach(es)", out)

    def test_the_owners_and_the_hosts_may_include_the_controllers(self):
        tree = {**SOUND_TREE,
                "src/menu/options_panel.cpp": '#include "menu/main_menu.h"\n',
                "src/app/main.cpp": '#include "menu/main_menu.h"\n',
                "src/sudoku/note.cpp": '// #include "menu/main_menu.h" is what it must not do\n'}
        code, out = run_check(tree)
        self.assertEqual(code, 0, out)

    def test_an_area_that_knows_the_browser_fails(self):
        cases = [
            ("the chat feed calls into JavaScript",
             {"src/chat/chat_feed.cpp": '#include <emscripten/emscripten.h>\n'},
             "src/chat/chat_feed.cpp:1: includes <emscripten/emscripten.h>"),
            ("the session reads the browser's header",
             {"src/session/library.cpp": '#include "session/library.h"\n  # include <emscripten.h>\n'},
             "src/session/library.cpp:2: includes <emscripten.h>"),
            ("the board draws with WebGL",
             {"src/sudoku/board_view.cpp": '#include <GLES3/gl3.h>\n'},
             "src/sudoku/board_view.cpp:1: includes <GLES3/gl3.h>"),
            ("the menu builds its own browser services",
             {"src/menu/main_menu_link.cpp": '#include "platform/browser.h"\n'},
             "src/menu/main_menu_link.cpp:1: includes platform/browser.h"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                code, out = run_check({**SOUND_TREE, **changes})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("check_layering: 1 breach(es)", out)

    def test_the_engine_layer_and_the_hosts_may_know_the_browser(self):
        tree = {**SOUND_TREE,
                "src/platform/link_client_web.cpp": '#include <emscripten/emscripten.h>\n',
                "src/app/web_host.cpp": '#include <emscripten/html5.h>\n#include "platform/browser.h"\n',
                "src/app/webgl_render_backend.cpp": '#include <GLES3/gl3.h>\n',
                "src/chat/chat_feed.cpp": '// <emscripten.h> is what it must not include\n'}
        code, out = run_check(tree)
        self.assertEqual(code, 0, out)

    def test_includes_that_follow_the_links_pass(self):
        code, out = run_check(INCLUDE_TREE, sound_graph())
        self.assertEqual(code, 0, out)
        self.assertIn("check_layering: ok", out)

    def test_an_include_of_a_library_not_linked_fails(self):
        cases = [
            ("an area includes a sibling it does not link",
             {"src/ads/advert_display.cpp": '#include "ads/advert_display.h"\n#include "chat/chat_feed.h"\n'},
             "src/ads/advert_display.cpp:2: includes chat/chat_feed.h, a header of prizedraw_chat, "
             "which prizedraw_ads does not link"),
            ("an area's header includes a library not linked",
             {"src/ads/advert_display.h": '#pragma once\n#include "chat/chat_feed.h"\n'},
             "src/ads/advert_display.h:2: includes chat/chat_feed.h, a header of prizedraw_chat, "
             "which prizedraw_ads does not link"),
            ("what a library keeps to itself is not passed on",
             {"src/ads/advert_display.cpp": '#include "platform/engine.h"\n'},
             "src/ads/advert_display.cpp:1: includes platform/engine.h, a header of prizedraw_platform, "
             "which prizedraw_ads does not link"),
            ("a test reaches a library its program does not link",
             {"tests/menu/panels_test.cpp": '#include "chat/chat_feed.h"\n'},
             "tests/menu/panels_test.cpp:1: includes chat/chat_feed.h, a header of prizedraw_chat, "
             "which test_menu does not link"),
            ("a header no library owns is read as part of the test",
             {"tests/menu/menu_fixture.h": '#pragma once\n\n#include "chat/chat_feed.h"\n'},
             "tests/menu/panels_test.cpp (through tests/menu/menu_fixture.h):3: includes "
             "chat/chat_feed.h, a header of prizedraw_chat, which test_menu does not link"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                code, out = run_check({**INCLUDE_TREE, **changes}, sound_graph())
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("check_layering: 1 breach(es)", out)

    def test_a_file_is_checked_as_its_folders_library(self):
        # fuzz_decoders compiles an adverts source while linking only the engine
        # layer: the file is the adverts library's, and is checked as that.
        graph = sound_graph()
        graph["targets"]["fuzz_decoders"] = {"sources": ["src/ads/advert_display.cpp"],
                                             "links": ["prizedraw_platform"], "usage": []}
        code, out = run_check(INCLUDE_TREE, graph)
        self.assertEqual(code, 0, out)
        # A file no library owns is checked as the target's that compiles it.
        graph["targets"]["fuzz_decoders"]["sources"].append("fuzz/chat_fuzz.cpp")
        code, out = run_check({**INCLUDE_TREE, "fuzz/chat_fuzz.cpp": '#include "chat/chat_feed.h"\n'},
                              graph)
        self.assertEqual(code, 1, out)
        self.assertIn("fuzz/chat_fuzz.cpp:1: includes chat/chat_feed.h, a header of prizedraw_chat, "
                      "which fuzz_decoders does not link", out)

    def test_a_library_compiled_from_a_folders_sources_offers_its_headers(self):
        # A fuzz target links a library of decoders compiled from the adverts'
        # sources: the adverts' headers are the decoders' to offer; the chat's
        # are not.
        graph = sound_graph()
        graph["targets"]["fuzz_decoders"] = {"sources": ["src/ads/advert_display.cpp"],
                                             "links": ["prizedraw_platform"], "usage": []}
        graph["targets"]["ads_fuzz"] = {"sources": ["fuzz/ads_fuzz.cpp"],
                                        "links": ["fuzz_decoders"], "usage": []}
        tree = {**INCLUDE_TREE, "fuzz/ads_fuzz.cpp": '#include "ads/advert_display.h"\n'}
        code, out = run_check(tree, graph)
        self.assertEqual(code, 0, out)
        tree["fuzz/ads_fuzz.cpp"] += '#include "chat/chat_feed.h"\n'
        code, out = run_check(tree, graph)
        self.assertEqual(code, 1, out)
        self.assertIn("fuzz/ads_fuzz.cpp:2: includes chat/chat_feed.h, a header of prizedraw_chat, "
                      "which ads_fuzz does not link", out)


# A project of two libraries that uses the checkout's cmake/layering.cmake as
# the top-level CMakeLists.txt does.
BUILD_TREE = {
    "CMakeLists.txt": f"""
        cmake_minimum_required(VERSION 3.25)
        project(layering_probe CXX)
        include({(CHECKOUT / "cmake" / "layering.cmake").as_posix()})
        add_library(prizedraw_chat STATIC src/chat/chat_feed.cpp)
        add_library(prizedraw_sudoku STATIC src/sudoku/board_view.cpp)
        target_include_directories(prizedraw_chat PUBLIC src)
        target_include_directories(prizedraw_sudoku PUBLIC src)
        prizedraw_owns(prizedraw_chat src/chat)
        prizedraw_owns(prizedraw_sudoku src/sudoku)
        prizedraw_write_layering_graph(${{CMAKE_BINARY_DIR}}/layering_graph.json)
        prizedraw_add_layering_check(${{CMAKE_BINARY_DIR}}/layering_graph.json)
    """,
    "src/chat/chat_feed.h": "#pragma once\nint Feed();\n",
    "src/chat/chat_feed.cpp": '#include "chat/chat_feed.h"\nint Feed() { return 1; }\n',
    "src/sudoku/board_view.h": "#pragma once\nint Board();\n",
    "src/sudoku/board_view.cpp": '#include "sudoku/board_view.h"\nint Board() { return 2; }\n',
    "devserver/CMakeLists.txt": "target_link_libraries(prizedraw_devserver PUBLIC prizedraw_wire)\n",
}


class LayeringBuildTest(unittest.TestCase):
    def build(self, root):
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        env = {**os.environ, "CMAKE_BUILD_PARALLEL_LEVEL": "2"}
        configured = subprocess.run(["cmake", "-S", str(root), "-B", str(root / "build")] + generator,
                                    capture_output=True, text=True, timeout=BUILD_TIMEOUT, env=env)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        built = subprocess.run(["cmake", "--build", str(root / "build")], capture_output=True,
                               text=True, timeout=BUILD_TIMEOUT, env=env)
        return built.returncode, built.stdout + built.stderr

    def test_a_planted_include_fails_the_build_and_its_removal_mends_it(self):
        with tempfile.TemporaryDirectory(prefix="layering-build-") as d:
            root = pathlib.Path(d)
            write_tree(root, BUILD_TREE)
            code, out = self.build(root)
            self.assertEqual(code, 0, out)
            self.assertIn("check_layering: ok", out)

            board = root / "src" / "sudoku" / "board_view.cpp"
            board.write_text('#include "sudoku/board_view.h"\n#include "chat/chat_feed.h"\n'
                             "int Board() { return Feed(); }\n")
            code, out = self.build(root)
            self.assertNotEqual(code, 0, out)
            self.assertIn("src/sudoku/board_view.cpp:2: includes chat/chat_feed.h, a header of "
                          "prizedraw_chat, which prizedraw_sudoku does not link", out)
            # Still refused on the next build: a failed check leaves no stamp.
            code, out = self.build(root)
            self.assertNotEqual(code, 0, out)

            board.write_text(BUILD_TREE["src/sudoku/board_view.cpp"])
            code, out = self.build(root)
            self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
