#!/usr/bin/python3
"""The web client in a real browser: Debian's headless Chromium, driven through
chromedriver with a phone's screen (390 x 844 CSS px, pixel ratio 3, touch),
against the reference back end serving the built client, with a desktop
headless client on the same back end for the chat.

    browser_tests.py --site build/web/site --devserver build/release/devserver/prizedraw-devserver
                     --client build/release/src/app/prizedraw [--shots docs] [-k NAME]

Runs Debian's own python3 (/usr/bin/python3) for python3-selenium. Each test
prints one line; the last line is "browser tests: N passed, N failed". The
servers bind a loopback address of their own, checked free first; every wait is
bounded, and the run stops by itself.
"""

import argparse
import base64
import contextlib
import hashlib
import json
import os
import pathlib
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

DEMO_EMAIL = "demo@prizedraw.test"
DEMO_PASSWORD = "prizedraw-demo"
MOD_EMAIL = "mod@prizedraw.test"
MOD_PASSWORD = "prizedraw-mod"
SCENE_W, SCENE_H = 540, 960
PUZZLE_SEED = "7"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=20.0, step=0.1):
    """Polls `probe` until it returns something true, within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(step)
    raise Failure(f"timed out after {timeout} s waiting for {what} (last: {last!r})")


def free_loopback_address():
    """A 127.0.x.y address with a free web port and a free game port (free for a
    stream and a datagram socket alike: the game link takes one number for both)."""
    base = 40 + (os.getpid() % 150)
    for i in range(200):
        address = f"127.0.{(base + i) % 250 + 1}.{(os.getpid() + i) % 200 + 20}"
        try:
            with socket.socket() as web, socket.socket() as game, \
                    socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as datagrams:
                web.bind((address, 0))
                game.bind((address, 0))
                datagrams.bind((address, game.getsockname()[1]))
                return address, web.getsockname()[1], game.getsockname()[1]
        except OSError:
            continue
    raise Failure("no free loopback address for the back end")


class Devserver:
    """The reference back end on a loopback address of its own."""

    def __init__(self, binary, site, folder):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.log_path = self.folder / "server.log"
        # The ports are checked free just before the start: another program
        # taking one meanwhile stops the back end, and it starts again on others.
        for attempt in range(3):
            self.address, self.port, self.game_port = free_loopback_address()
            shutil.rmtree(self.folder / "data", ignore_errors=True)
            self.log = open(self.log_path, "wb")
            self.proc = subprocess.Popen(
                [binary, "--data", str(self.folder / "data"), "--seed-demo", "--fast-password-hash",
                 "--puzzle-seed", PUZZLE_SEED, "--site", site, "--web-address", self.address,
                 "--web-port", str(self.port), "--game-address", self.address,
                 "--game-port", str(self.game_port), "--operator-port", "0"],
                stdout=self.log, stderr=subprocess.STDOUT)
            wait_for("the back end to be ready",
                     lambda: self.proc.poll() is not None or b"devserver: ready" in self.log_path.read_bytes(),
                     timeout=30)
            if self.proc.poll() is None:
                break
            self.log.close()
        check(self.proc.poll() is None, "the back end stopped:\n" + self.log_path.read_text()[-2000:])
        self.url = f"https://{self.address}:{self.port}/"
        self.ca = self.folder / "data" / "tls" / "ca.pem"
        der = subprocess.run(["openssl", "x509", "-in", str(self.folder / "data" / "tls" / "server.pem"),
                              "-pubkey", "-noout"], capture_output=True, check=True).stdout
        spki = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=der,
                              capture_output=True, check=True).stdout
        self.spki = base64.b64encode(hashlib.sha256(spki).digest()).decode()

    def store(self):
        return self.folder / "data" / "prizedraw.sqlite"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Phone:
    """Headless Chromium as a phone: the page, taps as touches, typing as keys."""

    def __init__(self, server, profile):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                    "--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                    "--window-size=390,844", "--no-first-run", "--disable-extensions",
                    "--autoplay-policy=no-user-gesture-required",
                    f"--ignore-certificate-errors-spki-list={server.spki}",
                    f"--user-data-dir={profile}"):
            options.add_argument(arg)
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 3.0, "touch": True}})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_script_timeout(30)
        self.server = server
        self.console = []

    def open(self):
        self.driver.get(self.server.url)
        self.wait_ready()

    def wait_ready(self):
        wait_for("the page to start the client",
                 lambda: self.driver.execute_script(
                     "return document.body && document.body.getAttribute('data-ready') == '1'"),
                 timeout=30)

    def call(self, fn, *args, returns="string"):
        return self.driver.execute_script(
            "return Module.ccall(arguments[0], arguments[1], arguments[2], arguments[3])",
            fn, returns, ["string"] * len(args), list(args))

    def scene(self):
        return self.call("pd_test_scene")

    def shown(self, name):
        """The text of the first shown element named `name`, or None."""
        return json.loads(self.call("pd_test_shown", name) or "null")

    def any_shows(self, name, text):
        return self.call("pd_test_any_shows", name, text, returns="number") == 1

    def scroll(self, name):
        return self.call("pd_test_scroll", name, returns="number")

    def persisting(self):
        return self.call("pd_test_persisting", returns="number")

    def rect(self, name):
        return json.loads(self.call("pd_test_rect", name))

    def point(self, name):
        """The centre of element `name` in CSS pixels of the page."""
        r = wait_for(f"{name} to be drawn", lambda: self.rect(name))
        left, top, width, height = self.driver.execute_script(
            "const r = document.getElementById('screen').getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height];")
        return (left + (r[0] + r[2] / 2) * width / SCENE_W,
                top + (r[1] + r[3] / 2) * height / SCENE_H)

    def tap(self, name):
        x, y = self.point(name)
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
        time.sleep(0.06)
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": "touchEnd", "touchPoints": []})
        time.sleep(0.15)

    def drag(self, name, dy, steps=8):
        """A finger put down on `name` and moved `dy` CSS pixels up or down."""
        x, y = self.point(name)
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
        for i in range(1, steps + 1):
            time.sleep(0.04)
            self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
                "type": "touchMove", "touchPoints": [{"x": x, "y": y + dy * i / steps}]})
        time.sleep(0.1)
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": "touchEnd", "touchPoints": []})
        time.sleep(0.2)

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()
        time.sleep(0.2)

    def chord(self, modifier, key):
        ActionChains(self.driver).key_down(modifier).send_keys(key).key_up(modifier).perform()
        time.sleep(0.2)

    def type_into(self, name, text, after=""):
        """Taps field `name` and types `text` after what it holds (`after`)."""
        self.tap(name)
        wait_for(f"{name} to take the keyboard", lambda: self.driver.execute_script(
            "return document.activeElement && document.activeElement.id == 'keyboard'"))
        self.keys(text)
        # A connection attempt holds the loop for as long as the link's set-up may
        # take (the typing waits in the page's queue meanwhile).
        wait_for(f"{name} to show the typed text", lambda: self.shown(name) == after + text,
                 timeout=20)

    def read_file(self, path):
        return self.driver.execute_script(
            "try { return new TextDecoder().decode(FS.readFile(arguments[0])); }"
            " catch (e) { return null; }", path)

    def read_sealed_json(self, path):
        """A sealed JSON file's body (the seal line off), or {} when it is not there."""
        text = self.read_file(path)
        if not text:
            return {}
        check(text.startswith("pdseal1 "), f"{path} is not sealed: {text[:40]!r}")
        return json.loads(text.split("\n", 1)[1])

    def offline(self, off):
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": off, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})

    def log(self, keep=False):
        """The page's console lines since the last call (with `keep`, all kept so far)."""
        lines = [e.get("message", "") for e in self.driver.get_log("browser")]
        self.console_lines = (getattr(self, "console_lines", []) + lines) if keep else lines
        return self.console_lines

    def screenshot(self, folder, name):
        if folder:
            self.driver.save_screenshot(str(pathlib.Path(folder) / name))

    def quit(self):
        try:
            self.console = self.driver.get_log("browser")
        except WebDriverException:
            pass
        self.driver.quit()


def desktop_script(client, server, script, folder, timeout=120):
    """Starts the desktop headless client on `script` against `server`."""
    path = pathlib.Path(folder) / f"desktop-{time.monotonic_ns()}.script"
    path.write_text(script)
    log = open(path.with_suffix(".log"), "wb")
    proc = subprocess.Popen(
        [client, "--headless", "--script", str(path), "--web-url", server.url.rstrip("/"),
         "--game-server", server.address, "--game-port", str(server.game_port),
         "--ca-file", str(server.ca)],
        stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ, SDL_VIDEODRIVER="dummy",
                                                         SDL_AUDIODRIVER="dummy"))
    return proc, path.with_suffix(".log"), timeout


def finish_desktop(run):
    proc, log, timeout = run
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failure("the desktop client did not finish its script:\n" + log.read_text()[-1500:])
    check(proc.returncode == 0, "the desktop client's script failed:\n" + log.read_text()[-1500:])


SIGN_IN_SCRIPT = """type LoginField_email {email}
type LoginField_password {password}
click eulaconfirm
click LoginButton
wait-until scene Main timeout 30
wait-until Canvas_loading hidden timeout 30
"""


def sign_in(phone, remember=False):
    phone.type_into("LoginField_email", DEMO_EMAIL)
    phone.type_into("LoginField_password", DEMO_PASSWORD)
    if remember:
        phone.tap("RememberToggle")
    phone.tap("eulaconfirm")
    phone.tap("LoginButton")
    wait_for("the main menu", lambda: phone.scene() == "Main", timeout=30)
    wait_for("the player's data", lambda: phone.shown("Canvas_loading") is None, timeout=30)


def ensure_main(phone):
    """The main menu, signed in: at once when the app is there already; with the
    remembered credentials (only the button to press) or by typing them."""
    if phone.scene() == "Main":
        return
    if phone.shown("LoginField_password"):
        phone.tap("LoginButton")
        wait_for("the main menu", lambda: phone.scene() == "Main", timeout=30)
        wait_for("the player's data", lambda: phone.shown("Canvas_loading") is None, timeout=30)
    else:
        sign_in(phone)


def earn_audio_ticket(phone, shots=None):
    phone.tap("Button_Tickets")
    wait_for("an audio advert on offer", lambda: phone.shown("Button_AudioAdAvailable") is not None)
    before = phone.shown("AudioCount")
    phone.tap("Button_AudioAdAvailable")
    wait_for("the advert to play", lambda: phone.shown("SimulatedAudioAdvert") is not None)
    phone.screenshot(shots, "phone_tickets.png")
    after = wait_for("the audio count to move on",
                     lambda: (phone.shown("AudioCount") or before) != before and phone.shown("AudioCount"),
                     timeout=40)
    return before, after


# ---- the tests -----------------------------------------------------------------


def test_sign_in_reaches_main_with_countdown_and_prize(ctx):
    phone = ctx.phone
    phone.screenshot(ctx.shots, "phone_title.png")
    check(phone.scene() == "Titlescreen", f"the first scene is {phone.scene()}")
    sign_in(phone, remember=True)
    countdown = phone.shown("season_ends1")
    check(countdown and re.fullmatch(r"\d+:\d\d:\d\d:\d\d", countdown),
          f"the countdown shows {countdown!r}")
    check(phone.shown("prize_money1") not in (None, ""), "no prize pool shown")
    wait_for("today's puzzles", lambda: phone.shown("Button_SudokuEasy") is not None)
    phone.screenshot(ctx.shots, "phone_main.png")


def test_audio_advert_earns_a_ticket_with_the_gem(ctx):
    phone = ctx.phone
    ensure_main(phone)
    tickets_before = phone.shown("ticket_count")
    before, after = earn_audio_ticket(phone, ctx.shots)
    # The adverts still worth a ticket: one fewer.
    left_before = int(before.split("/")[0])
    left_after = int(after.split("/")[0])
    check(left_after == left_before - 1, f"the audio count went from {before} to {after}")
    wait_for("the gem", lambda: phone.shown("GemParticleRed") is not None)
    wait_for("the ticket count to grow", lambda: phone.shown("ticket_count") != tickets_before,
             timeout=20)


def test_a_digit_entered_by_touch_fills_the_cell(ctx):
    phone = ctx.phone
    ensure_main(phone)
    phone.tap("Button_News")
    phone.tap("Button_SudokuEasy")
    wait_for("the board", lambda: phone.shown("s3") is not None)
    phone.tap("s3")
    wait_for("the digit pad", lambda: phone.shown("sudoku_input_button6") is not None)
    phone.tap("sudoku_input_button6")
    wait_for("the digit in the cell", lambda: phone.shown("s3") == "6")
    phone.screenshot(ctx.shots, "phone_puzzle.png")
    phone.keys(Keys.ESCAPE)


def test_chat_reaches_a_desktop_client_and_back(ctx):
    phone = ctx.phone
    ensure_main(phone)
    stamp = str(int(time.time() * 1000) % 1000000)
    from_phone = f"hello from the phone {stamp}"
    from_desk = f"hello from the desk {stamp}"
    desk = desktop_script(ctx.client, ctx.server, SIGN_IN_SCRIPT.format(
        email=MOD_EMAIL, password=MOD_PASSWORD) + f"""click Button_Chat
wait-until ChatMessage_text shows "{from_phone}" timeout 60
type ChatSend "{from_desk}"
click Button_ChatSend
wait-until ChatMessage_text shows "{from_desk}" timeout 20
""", ctx.folder)
    phone.tap("Button_Chat")
    wait_for("the chat feed", lambda: phone.shown("ChatSend") is not None)
    phone.type_into("ChatSend", from_phone)
    phone.tap("Button_ChatSend")
    wait_for("the desktop's message", lambda: phone.any_shows("ChatMessage_text", from_desk),
             timeout=90)
    finish_desktop(desk)
    phone.screenshot(ctx.shots, "phone_chat.png")


def test_a_drag_scrolls_the_chat_and_clicks_nothing(ctx):
    phone = ctx.phone
    ensure_main(phone)
    if phone.shown("ChatSend") is None:
        phone.tap("Button_Chat")
    wait_for("the chat's rows", lambda: phone.rect("Chat_Content"))
    # A finger moving up scrolls the list on (its content up), and down again
    # back; whichever end the list starts at, one of them moves it.
    moved = []
    for dy in (-150, 150):
        before = phone.scroll("Chat_Content")
        phone.drag("Chat_Content", dy)
        time.sleep(0.3)
        moved.append(phone.scroll("Chat_Content") - before)
    check(any(m != 0 for m in moved), "the list did not move with the finger")
    check(moved[0] >= 0 and moved[1] <= 0, f"the list moved against the finger: {moved}")
    check(phone.shown("Canvas_Chat_Report") is None, "the drag opened a message's menu")


def test_reload_keeps_email_award_outbox_and_text_size(ctx):
    phone = ctx.phone
    phone.chord(Keys.CONTROL, "=")  # one step larger text, kept in the preferences
    wait_for("the copies to IndexedDB", lambda: phone.persisting() == 0)
    outbox = phone.read_file("/data/award_outbox.json")
    check(outbox, "no award outbox before the reload")
    prefs = phone.read_sealed_json("/data/prefs.json").get("int", {})
    scale = prefs.get("textScale")
    check(scale and scale != 100, f"the text size was not stored: {prefs.get('textScale')}")
    phone.driver.refresh()
    phone.wait_ready()
    check(phone.scene() == "Titlescreen", "the reload did not start at the title screen")
    check(phone.shown("LoginField_email") == DEMO_EMAIL,
          f"the remembered e-mail is {phone.shown('LoginField_email')!r}")
    check(phone.read_file("/data/award_outbox.json") == outbox, "the award outbox changed")
    prefs_after = phone.read_sealed_json("/data/prefs.json").get("int", {})
    check(prefs_after.get("textScale") == scale,
          f"the text size came back as {prefs_after.get('textScale')}")
    phone.chord(Keys.CONTROL, "0")


def test_offline_and_back_reconnects(ctx):
    phone = ctx.phone
    # After the reload: the remembered credentials (and the terms already
    # accepted) leave only the button to press.
    ensure_main(phone)
    phone.tap("Button_Chat")
    wait_for("the chat feed", lambda: phone.shown("ChatSend") is not None)
    phone.log()  # what came before
    phone.offline(True)
    # A browser that was online fires "offline" as the condition begins; one that
    # started without a network (a test machine's namespace) was never online,
    # so the event is fired here as the browser would.
    phone.driver.execute_script("window.dispatchEvent(new Event('offline'));")
    wait_for("the link to drop", lambda: any("link lost" in line for line in phone.log(keep=True)),
             timeout=20)
    # A message sent with no network is lost (nothing keeps it to send later); the app
    # stays where it is.
    phone.type_into("ChatSend", "while offline ")
    phone.tap("Button_ChatSend")
    time.sleep(1)
    check(phone.scene() == "Main", "the app left the main menu while offline")
    unsent = phone.shown("ChatSend") or ""
    phone.offline(False)
    phone.driver.execute_script("window.dispatchEvent(new Event('online'));")
    time.sleep(1)
    text = f"back online {int(time.time()) % 100000}"
    phone.type_into("ChatSend", text, after=unsent)
    phone.tap("Button_ChatSend")
    wait_for("the message over the reconnected link",
             lambda: phone.any_shows("ChatMessage_text", text), timeout=40)
    check(any("client identifier" in line for line in phone.log(keep=True)),
          "no new link was opened")
    check(phone.scene() == "Main", "the app left the main menu")


def test_installable_and_its_shell_opens_offline(ctx):
    phone = ctx.phone
    manifest = phone.driver.execute_script(
        "const l = document.querySelector('link[rel=manifest]');"
        "return l ? fetch(l.href).then(r => r.json()) : null;")
    check(manifest and manifest.get("display") == "standalone" and manifest.get("icons"),
          f"no installable manifest: {manifest}")
    check(any(int(i["sizes"].split("x")[0]) >= 192 for i in manifest["icons"]),
          "no icon of 192 px or more")
    wait_for("the service worker to take the page", lambda: phone.driver.execute_script(
        "return navigator.serviceWorker.ready.then(r => !!r.active);"), timeout=20)
    phone.driver.refresh()
    phone.wait_ready()
    wait_for("the page to be the service worker's", lambda: phone.driver.execute_script(
        "return !!navigator.serviceWorker.controller;"))
    phone.offline(True)
    try:
        phone.driver.refresh()
        phone.wait_ready()
        check(phone.scene() == "Titlescreen", f"offline, the shell opened {phone.scene()!r}")
        phone.screenshot(ctx.shots, "phone_offline.png")
    finally:
        phone.offline(False)
    phone.driver.refresh()
    phone.wait_ready()


def store_state(path, email):
    """What a session leaves of the player in the store, without ids and times."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    (pid,) = db.execute("SELECT id FROM players WHERE email = ?", (email,)).fetchone()
    counters = db.execute(
        "SELECT tickets, audio, video, first_login, easy, medium, hard FROM counters WHERE player_id = ?",
        (pid,)).fetchall()
    awards = db.execute("SELECT kind, credited FROM advert_awards WHERE player_id = ? ORDER BY kind",
                        (pid,)).fetchall()
    chat = db.execute("SELECT text, deleted FROM chat_messages WHERE player_id = ? ORDER BY text",
                      (pid,)).fetchall()
    db.close()
    return {"counters": counters, "awards": awards, "chat": chat}


def test_same_session_on_desktop_and_web_leaves_the_same_store(ctx):
    message = "the same words from either host"
    states = {}
    # The desktop host.
    with tempfile.TemporaryDirectory(dir=ctx.folder) as folder:
        server = Devserver(ctx.devserver, ctx.site, folder)
        try:
            desk = desktop_script(ctx.client, server, SIGN_IN_SCRIPT.format(
                email=DEMO_EMAIL, password=DEMO_PASSWORD) + f"""click Button_Tickets
wait-until Canvas_AudioAdAvailable shown timeout 10
click Button_AudioAdAvailable
wait-until SimulatedAudioAdvert shown timeout 10
advert finish
wait-real 3 s
click Button_Chat
type ChatSend "{message}"
click Button_ChatSend
wait-until ChatMessage_text shows "{message}" timeout 20
wait-real 1 s
""", folder)
            finish_desktop(desk)
        finally:
            server.stop()
        states["desktop"] = store_state(server.store(), DEMO_EMAIL)
    # The web host, through the page like a player.
    with tempfile.TemporaryDirectory(dir=ctx.folder) as folder:
        server = Devserver(ctx.devserver, ctx.site, folder)
        phone = Phone(server, pathlib.Path(folder) / "profile")
        try:
            phone.open()
            sign_in(phone)
            earn_audio_ticket(phone)
            time.sleep(2)
            phone.tap("Button_Chat")
            wait_for("the chat feed", lambda: phone.shown("ChatSend") is not None)
            phone.type_into("ChatSend", message)
            phone.tap("Button_ChatSend")
            wait_for("the message", lambda: phone.any_shows("ChatMessage_text", message), timeout=20)
            time.sleep(1)
        finally:
            phone.quit()
            server.stop()
        states["web"] = store_state(server.store(), DEMO_EMAIL)
    check(states["desktop"]["awards"], f"the desktop session earned no award: {states['desktop']}")
    check(states["desktop"] == states["web"],
          f"the stores differ:\n  desktop {states['desktop']}\n  web     {states['web']}")


SHARED_SESSION = [
    test_sign_in_reaches_main_with_countdown_and_prize,
    test_audio_advert_earns_a_ticket_with_the_gem,
    test_a_digit_entered_by_touch_fills_the_cell,
    test_chat_reaches_a_desktop_client_and_back,
    test_a_drag_scrolls_the_chat_and_clicks_nothing,
    test_reload_keeps_email_award_outbox_and_text_size,
    test_offline_and_back_reconnects,
    test_installable_and_its_shell_opens_offline,
]
SEPARATE = [test_same_session_on_desktop_and_web_leaves_the_same_store]


class Context:
    pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--site", required=True)
    ap.add_argument("--devserver", required=True)
    ap.add_argument("--client", required=True)
    ap.add_argument("--shots", help="save the phone screenshots (phone_*.png) here")
    ap.add_argument("-k", dest="only", help="run only the tests whose name contains this")
    args = ap.parse_args()
    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(tool):
            sys.exit(f"browser tests: {tool} is missing (bash scripts/bootstrap.sh installs it)")

    ctx = Context()
    ctx.site, ctx.devserver, ctx.client = args.site, args.devserver, args.client
    ctx.shots = args.shots
    passed = failed = 0
    folder = tempfile.mkdtemp(prefix="prizedraw-browser-")
    ctx.folder = folder

    def run(test):
        nonlocal passed, failed
        if args.only and args.only not in test.__name__:
            return True
        start = time.monotonic()
        try:
            test(ctx)
            passed += 1
            print(f"PASS {test.__name__} ({time.monotonic() - start:.1f} s)", flush=True)
            return True
        except Exception as e:  # a failure of any kind is reported, and the run goes on
            failed += 1
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            print(f"FAIL {test.__name__}: {detail}", flush=True)
            return False

    try:
        ctx.server = Devserver(args.devserver, args.site, pathlib.Path(folder) / "shared")
        ctx.phone = Phone(ctx.server, pathlib.Path(folder) / "profile")
        try:
            ctx.phone.open()
            for test in SHARED_SESSION:
                # Each test goes on from where the one before left the app: after a
                # failure the rest would only fail the same way.
                if not run(test) and not args.only:
                    break
        finally:
            ctx.phone.quit()
            ctx.server.stop()
        for test in SEPARATE:
            run(test)
    finally:
        if failed:
            print(f"browser tests: the run's files are kept in {folder}")
            for entry in ctx.phone.console[-30:] if hasattr(ctx, "phone") else []:
                print("  console:", entry.get("message", "")[:300])
        else:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"browser tests: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
