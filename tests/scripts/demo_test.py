#!/usr/bin/env python3
"""scripts/demo.sh as a new user meets it: help without starting anything, a clear
refusal without a display, a clear failure with a non-zero status when a port it
needs is taken (held here first) with a tip that works, a relative script read
from the folder the command was run in, the build of only the two programs it
runs with one progress line, the moderator's folder told the moderator's
account, and a second demo on another address beside the first.

    demo_test.py BUILD_DIR ADDRESS PORT SECOND_ADDRESS

BUILD_DIR holds the built programs; ADDRESS is this test's own loopback address
and PORT the web port it uses there (PORT + 1 for the runs that start the back
end; the game port is always 7781); SECOND_ADDRESS is another address of its own,
for the demo beside the first."""

import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

DEMO = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "demo.sh"
BUILD_DIR, ADDRESS, PORT, SECOND_ADDRESS = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
GAME_PORT = 7781
# Every run here ends by itself: a refusal in well under a second, the real run
# once its one-line script has run.
RUN_TIMEOUT = 60


class DemoScript(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="demo-test-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.demo_dir = self.work / "demo"

    def demo_env(self, display=False, port=PORT, address=ADDRESS, **more):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        if display:
            env["SDL_VIDEODRIVER"] = "dummy"
        env.update({
            "PRIZEDRAW_DEMO_BUILD_DIR": BUILD_DIR,
            # The tree ctest runs from is not built again under it.
            "PRIZEDRAW_DEMO_BUILD": "0",
            "PRIZEDRAW_DEMO_DIR": str(self.demo_dir),
            "PRIZEDRAW_DEMO_ADDRESS": address,
            "PRIZEDRAW_DEMO_PORT": str(port),
            # The operator endpoints on any free port: another back end may hold 9781.
            "PRIZEDRAW_DEMO_OPERATOR_PORT": "0",
            "SDL_AUDIODRIVER": "dummy",
        })
        env.update(more)
        return env

    def run_demo(self, *args, cwd=None, display=False, port=PORT, **more):
        env = self.demo_env(display, port, **more)
        return subprocess.run(["bash", str(DEMO), *args], cwd=cwd or self.work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT)

    def hold(self, port, listen=True):
        """A socket on ADDRESS:port that stays until the test ends. A listener
        takes the port even while an earlier run's connections to it wait out
        TIME_WAIT (the back end still cannot bind beside it); a socket that only
        binds cannot, so the real run below serves another port."""
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        if listen:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((ADDRESS, port))
        if listen:
            s.listen()
        return s

    def test_help_starts_nothing(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                r = self.run_demo("--headless", flag)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Usage: bash scripts/demo.sh", r.stdout)
                self.assertIn("xvfb-run -a", r.stdout)
                self.assertFalse(self.demo_dir.exists(), "help made the data folder")

    def test_without_a_display_the_window_is_refused_with_the_ways_out(self):
        r = self.run_demo()
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no display", r.stderr)
        self.assertIn("xvfb-run -a bash scripts/demo.sh", r.stderr)
        self.assertIn("--headless", r.stderr)
        self.assertFalse(self.demo_dir.exists(), "the back end was started")

    def test_a_taken_port_fails_clearly_before_the_client_starts(self):
        cases = [
            # (what holds a port, the port, whether it listens, what the message says)
            ("a listener on the web port", PORT, True, f"{ADDRESS}:{PORT} is already in use"),
            ("a listener on the game port", GAME_PORT, True, f"{ADDRESS}:{GAME_PORT}, the game server's port"),
            # Bound but not listening: nothing answers, so only the back end's own
            # start can fail; its log's last lines say why.
            ("a socket bound to the web port", PORT, False, "the back end did not start"),
        ]
        for what, port, listen, message in cases:
            with self.subTest(what):
                held = self.hold(port, listen)
                r = self.run_demo("--headless", "--script", "-")
                held.close()
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("back end on https://", r.stdout)
                self.assertNotIn("script passed", r.stdout)
                if not listen:
                    self.assertIn("Address already in use", r.stderr)
                else:
                    # The tip works: another demo holds the fixed game port of its
                    # address too, so the way out is another address, never a port.
                    self.assertIn("PRIZEDRAW_DEMO_ADDRESS=127.", r.stderr)
                    self.assertNotIn("PRIZEDRAW_DEMO_PORT=", r.stderr)

    def test_a_relative_script_is_read_from_where_the_command_was_run(self):
        here = self.work / "elsewhere"
        here.mkdir()
        (here / "mine.script").write_text("expect scene Titlescreen\nexpect LoginButton shown\n")
        r = self.run_demo("--headless", "--script", "mine.script", cwd=here, port=PORT + 1)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("script passed", r.stdout)
        self.assertIn(f"back end on https://{ADDRESS}:{PORT + 1}", r.stdout)
        # The demo on an address other than 127.0.0.1 keeps a log of its own.
        self.assertTrue((self.demo_dir / f"server-{ADDRESS}.log").exists(),
                        "the log is not where the help says")
        self.assertIn("sign in as demo@prizedraw.test / prizedraw-demo", r.stdout)

    def test_the_moderators_folder_is_told_the_moderators_account(self):
        (self.work / "nothing.script").write_text("expect scene Titlescreen\n")
        r = self.run_demo("--headless", "--script", "nothing.script", port=PORT + 1,
                          PRIZEDRAW_DEMO_CLIENT="moderator")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("sign in as mod@prizedraw.test / prizedraw-mod", r.stdout)
        self.assertNotIn("demo@prizedraw.test", r.stdout)

    def test_it_builds_only_the_two_programs_it_runs_quietly(self):
        # A stand-in for cmake: it records what it was asked, prints a build's
        # worth of ninja lines and puts the real programs where a build would.
        fake = self.work / "bin"
        fake.mkdir()
        tree = self.work / "tree"
        (tree / "devserver").mkdir(parents=True)
        (tree / "src" / "app").mkdir(parents=True)
        (tree / "CMakeCache.txt").write_text("")
        asked = self.work / "asked"
        (fake / "cmake").write_text(f"""#!/bin/sh
echo "$@" >> {asked}
i=1
while [ $i -le 40 ]; do echo "[$i/40] Building CXX object src/file$i.cpp.o"; i=$((i + 1)); done
ln -sf {BUILD_DIR}/devserver/prizedraw-devserver {tree}/devserver/prizedraw-devserver
ln -sf {BUILD_DIR}/src/app/prizedraw {tree}/src/app/prizedraw
""")
        (fake / "cmake").chmod(0o755)
        (self.work / "nothing.script").write_text("expect scene Titlescreen\n")
        env = self.demo_env(port=PORT + 1, PRIZEDRAW_DEMO_BUILD_DIR=str(tree),
                            PATH=f"{fake}:{os.environ['PATH']}")
        del env["PRIZEDRAW_DEMO_BUILD"]
        r = subprocess.run(["bash", str(DEMO), "--headless", "--script", "nothing.script"],
                           cwd=self.work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(asked.read_text().split(),
                         ["--build", str(tree), "--target", "prizedraw", "prizedraw_devserver_main"])
        # One line rewritten in place, not the compiler's forty.
        self.assertNotIn("Building CXX", r.stdout + r.stderr)
        self.assertIn("demo: building the client and the back end [40/40]", r.stdout)
        self.assertIn("script passed", r.stdout)

    def test_a_second_demo_runs_beside_the_first(self):
        script = self.work / "signin.script"
        script.write_text("type LoginField_email demo@prizedraw.test\n"
                          "type LoginField_password prizedraw-demo\n"
                          "click eulaconfirm\n"
                          "click LoginButton\n"
                          "wait-until scene Main timeout 30\n"
                          "wait-until Canvas_loading hidden timeout 30\n")
        # The first holds its back end up until the second has signed in too.
        hold = self.work / "hold.script"
        hold.write_text(script.read_text() + "wait-real 4 s\n")
        runs = []
        for address, path in ((ADDRESS, hold), (SECOND_ADDRESS, script)):
            runs.append(subprocess.Popen(
                ["bash", str(DEMO), "--headless", "--script", str(path)], cwd=self.work,
                env=self.demo_env(port=PORT + 1, address=address), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        outputs = [run.communicate(timeout=RUN_TIMEOUT) for run in runs]
        for address, run, (out, err) in zip((ADDRESS, SECOND_ADDRESS), runs, outputs):
            with self.subTest(address):
                self.assertEqual(run.returncode, 0, out + err)
                self.assertIn("script passed", out)
                self.assertIn(f"back end on https://{address}:{PORT + 1}", out)
                # Each its own log, back end folder (with a certificate for its
                # address) and client folder.
                self.assertTrue((self.demo_dir / f"server-{address}.log").exists())
                cert = self.demo_dir / f"server-{address}" / "tls" / "server.pem"
                text = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout", "-text"],
                                      capture_output=True, text=True).stdout
                self.assertIn(f"IP Address:{address}", text)
                self.assertTrue((self.demo_dir / f"client-{address}").is_dir())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
