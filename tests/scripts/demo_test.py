#!/usr/bin/env python3
"""scripts/demo.sh as a new user meets it: help without starting anything, a clear
refusal without a display, a clear failure with a non-zero status when a port it
needs is taken (held here first), and a relative script read from the folder the
command was run in.

    demo_test.py BUILD_DIR

BUILD_DIR holds the built programs. Each run serves on 127.0.0.1, on a web port
and a game port checked free just before (other servers may run beside it)."""

import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

DEMO = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "demo.sh"
BUILD_DIR = sys.argv[1]
ADDRESS = "127.0.0.1"
# Every run here ends by itself: a refusal in well under a second, the real run
# once its one-line script has run.
RUN_TIMEOUT = 60


def free_ports():
    """A web port and a game port free on ADDRESS at the time of asking (the game
    port for TCP and datagrams both, as the game link takes one number for both)."""
    ports = []
    while len(ports) < 2:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind((ADDRESS, 0))
            port = tcp.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                try:
                    udp.bind((ADDRESS, port))
                except OSError:
                    continue
        if port not in ports:
            ports.append(port)
    return ports


class DemoScript(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="demo-test-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.demo_dir = self.work / "demo"
        self.port, self.game_port = free_ports()

    def run_demo(self, *args, cwd=None, display=False):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        if display:
            env["SDL_VIDEODRIVER"] = "dummy"
        env.update({
            "PRIZEDRAW_DEMO_BUILD_DIR": BUILD_DIR,
            "PRIZEDRAW_DEMO_DIR": str(self.demo_dir),
            "PRIZEDRAW_DEMO_ADDRESS": ADDRESS,
            "PRIZEDRAW_DEMO_PORT": str(self.port),
            "PRIZEDRAW_DEMO_GAME_PORT": str(self.game_port),
            # The operator endpoints on any free port: another back end may hold 9781.
            "PRIZEDRAW_DEMO_OPERATOR_PORT": "0",
            "SDL_AUDIODRIVER": "dummy",
        })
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
            ("a listener on the web port", self.port, True, f"{ADDRESS}:{self.port} is already in use"),
            ("a listener on the game port", self.game_port, True,
             f"{ADDRESS}:{self.game_port}, the game server's port, is already in use"),
            # Bound but not listening: nothing answers, so only the back end's own
            # start can fail; its log's last lines say why.
            ("a socket bound to the web port", self.port, False, "the back end did not start"),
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

    def test_a_relative_script_is_read_from_where_the_command_was_run(self):
        here = self.work / "elsewhere"
        here.mkdir()
        (here / "mine.script").write_text("expect scene Titlescreen\nexpect LoginButton shown\n")
        # Ports checked free just before: should another program take one
        # meanwhile, the back end does not start and the run goes again on others.
        for _ in range(3):
            r = self.run_demo("--headless", "--script", "mine.script", cwd=here)
            if r.returncode == 0 or "Address already in use" not in r.stderr:
                break
            self.port, self.game_port = free_ports()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("script passed", r.stdout)
        self.assertIn(f"back end on https://{ADDRESS}:{self.port} and {ADDRESS}:{self.game_port}", r.stdout)
        self.assertTrue((self.demo_dir / "server.log").exists(), "server.log is not where the help says")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
