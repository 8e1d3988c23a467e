#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from the
formats the programs really use: replies as the reference back end writes them, frames as
the game server sends them, the scenes in assets/, the preference and secure-store
files as the client saves them, the scripts in docs/ and tests/, and command lines
from the programs' usage. Run from anywhere; it replaces only the files it names
(the frame decoder's seeds are kept as they were committed)."""

import hashlib
import hmac
import json
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    (folder / name).write_bytes(data)


# ---- web replies -----------------------------------------------------------------

def sign_in(**changes):
    fields = [("response:", "loginSuccessFul"), ("session:", "3f9a0c2b7d4e4f51a8c6b1d2e3f40516"), ("hash:", ""),
              ("id:", "42"), ("maintenance:", "0"), ("version:", "correct"), ("vnumber:", "1.0.0"),
              ("geo:", "GB"), ("vpn:", "0"), ("proxy:", "0"), ("tor:", "0"), ("relay:", "0"),
              ("max_audio:", "20"), ("max_video:", "10"), ("ref_id:", "1042"), ("boost_geo:", "GB#3")]
    fields = [(k, changes.get(k, v)) for k, v in fields]
    return "|".join(k + v for k, v in fields)


def data_reply(**changes):
    fields = [("id:", "42"), ("displayname:", "DemoPlayer"), ("ref_code:", "1042"), ("audio:", "3"),
              ("video:", "1"), ("tickets:", "17"), ("first_login:", "1"), ("easy:", "1"), ("medium:", "0"),
              ("hard:", "0"), ("referrals:", "2"), ("referral_t:", "10"), ("prize_money:", "100"),
              ("device_problem:", "0")]
    fields = [(k, changes.get(k, v)) for k, v in fields]
    return "|".join(k + v for k, v in fields)


SIGN_IN = {
    "success": sign_in(),
    "wrong_geo": sign_in(**{"response:": "wrong geo", "geo:": "US", "boost_geo:": "GB#3"}),
    "incorrect": sign_in(**{"response:": "Username or Password Incorrect", "session:": "", "id:": "0"}),
    "coming_soon": sign_in(**{"response:": "Coming Soon"}),
    "maintenance": sign_in(**{"maintenance:": "1"}),
    "wrong_version": sign_in(**{"version:": "wrong", "vnumber:": "1.0.1"}),
    "vpn": sign_in(**{"vpn:": "1", "proxy:": " -2 ", "tor:": "+3", "relay:": "2147483647"}),
}
DATA = {
    "first_login": data_reply(**{"first_login:": "0"}),
    "returning": data_reply(),
    "no_player": data_reply(**{"id:": "0"}),
    "device_problem": data_reply(**{"device_problem:": "1"}),
    "large": data_reply(**{"tickets:": "-2147483648", "prize_money:": "2147483647"}),
}
CHAT = ("da:2026-12-22 09:14|n:DemoPlayer|m:hello+everyone%21|id:7;"
        "da:2026-12-22 09:15|n:Mod+Erator|m:hi+%26+welcome%3B+100%25+%7C+%231|id:8;")
LISTS = {
    "leaderboard": "17#DemoPlayer;12#Ann+Lee;3#Bob;",
    "results": "21/12/2026#\u00a3100#17#DemoPlayer#0;20/12/2026#\u00a3100#0##1;",
    "empty_list": ";",
    "sudoku": "Easy:" + "#".join(str((i * 7) % 10) for i in range(81)) + "|Medium:" +
              "#".join(str((i * 3) % 10) for i in range(81)) + "|Hard:" + "#".join("0" for _ in range(81)),
    "chat": CHAT,
    "chat_empty": " ",
    "word_success": "success",
    "word_sessionerror": "sessionerror",
    "word_correct": "correct",
}

for name, body in SIGN_IN.items():
    write("reply_readers_fuzz", "sign_in_" + name, body + ";")
    write("web_reply_fuzz", "sign_in_" + name, body + ";")
for name, body in DATA.items():
    write("reply_readers_fuzz", "data_" + name, body + ";")
    write("web_reply_fuzz", "data_" + name, body + ";")
for name, body in LISTS.items():
    write("web_reply_fuzz", name, body)
write("reply_readers_fuzz", "sudoku", LISTS["sudoku"] + ";")
for name in ("leaderboard", "results", "empty_list", "chat", "chat_empty"):
    write("list_records_fuzz", name, LISTS[name])
write("list_records_fuzz", "chat_records",
      "2026-12-22 09:14#DemoPlayer#hello#7;2026-12-22 09:15#Mod#hi+%26+welcome#8;")
write("list_records_fuzz", "chat_refusal", "sessionerror")

# ---- forms, as the client posts them ---------------------------------------------

FORMS = {
    "login": "email=demo%40prizedraw.test&password=prizedraw-demo&version=1.0.0&platform=Android",
    "register": "username=Ann+Lee&password=p%40ss+w0rd&email=ann%40example.test&code=1042",
    "chat": "player_id=42&message=hi+%26+bye%3B+100%25&name=DemoPlayer&session=3f9a0c2b",
    "submit": "difficulty=Easy&player_id=42&" + "&".join(f"{i}={(i * 7) % 10}" for i in range(81)),
    "ticket": "player_id=42&audio=3&video=1&type=audio&session=3f9a0c2b",
    "delete": "email=demo%40prizedraw.test&sessiontime=3f9a0c2b&password=x",
    "odd": "&a&&b=&=c&%zz=%4&k=v=w",
}
for name, body in FORMS.items():
    write("form_fuzz", name, body)

# ---- chat texts ---------------------------------------------------------------------

for name, text in {"report": "rodorEZreported7", "block": "rodorEZblocked 8", "delete": "rodorEZdelete9",
                   "ban": "rodorEZban12", "bad_id": "rodorEZban-3", "message": "hello everyone!",
                   "number": " +42\n"}.items():
    write("chat_command_fuzz", name, text)

# ---- game-server frames -------------------------------------------------------------

def i32(v):
    return struct.pack(">i", v)


def string(s):
    b = s.encode("utf-16-le")
    return i32(len(b)) + b


def array(items):
    return i32(len(items)) + b"".join(string(s) for s in items)


def frame(tag, payload=b"", flags=0):
    return i32(3 + len(payload)) + bytes([flags]) + struct.pack(">H", tag) + payload


PLAYER = i32(100) + string("DemoPlayer") + b"".join(i32(v) for v in (1042, 2, 10, 3, 1, 17, 42, 1, 1, 0, 0, 0))
FRAMES = {
    "player_data": frame(3, PLAYER),
    "player_data_short": frame(3, PLAYER[:-4]),
    "update": frame(5, i32(-1)),
    "bought": frame(6, string("boost") + i32(10)),
    "flags_only": frame(2) + frame(9) + frame(11) + frame(15) + frame(27),
    "previous_winners": frame(26, array(["21/12/2026#\u00a3100#17#DemoPlayer#0", "20/12/2026#\u00a3100#0##1"])),
    "chat": frame(29, array(["2026-12-22 09:14#DemoPlayer#hello#7", "2026-12-22 09:15#Mod#hi+%26#8"])),
    "chat_empty": frame(29, array([])),
    "chat_one": frame(30, string("2026-12-22 09:16#Ann#new+message#9")),
    "report": frame(31, string("8")) + frame(31, string("x1")),
    "leaderboard": frame(34, array(["17#DemoPlayer", "12#Ann+Lee"])),
    "id_command_then_data": frame(0, struct.pack(">H", 77), flags=0x80) + frame(5, i32(18)),
}
for name, data in FRAMES.items():
    write("message_handlers_fuzz", name + ".bin", data)

# The client's receive side after the set-up, as a session's frames come: the
# queue's message bound, its byte bound (in 64s) and a pattern of takes, then the
# stream (message_client_fuzz); the decoder's bound and pieces, then the stream
# (frame_decoder_fuzz).
SESSION = b"".join(FRAMES[n] for n in ("id_command_then_data", "player_data", "chat", "previous_winners",
                                         "leaderboard", "update", "chat_one", "report"))
PROBE = frame(0, struct.pack(">H", 513), flags=0x40)
write("message_client_fuzz", "session.bin", bytes([15, 255, 0b10101010]) + SESSION)
write("message_client_fuzz", "tight_queue.bin", bytes([0, 0, 0]) + SESSION)
write("message_client_fuzz", "probes_and_commands.bin",
      bytes([3, 8, 255]) + PROBE + FRAMES["flags_only"] + frame(0, b"\x00", flags=0x80) + frame(1, flags=0x80))
for name, data in FRAMES.items():
    write("frame_decoder_fuzz", name + ".bin", bytes([5, len(name)]) + data)
write("frame_decoder_fuzz", "session_in_pieces.bin", bytes([5, 3]) + SESSION)
write("frame_decoder_fuzz", "over_the_bound.bin", bytes([2, 1]) + frame(29, array(["x" * 40])))
write("frame_decoder_fuzz", "cut_short.bin", bytes([4, 9]) + SESSION[:-5])

# The link set-up: the length of the server's stream, the stream (the 9 set-up
# bytes and what follows them), then the datagram that answers the echo.
HELLO = bytes([0, 17, 3, 250, 9, 0, 1, 66, 8])


def setup(stream, answer):
    return bytes([len(stream)]) + stream + answer


write("link_setup_fuzz", "normal.bin", setup(HELLO + frame(0, struct.pack(">H", 77), flags=0x80), b"\x00"))
write("link_setup_fuzz", "hello_only.bin", setup(HELLO, b"\x00"))
write("link_setup_fuzz", "wrong_first_byte.bin", setup(bytes([1]) + HELLO[1:], b"\x00"))
write("link_setup_fuzz", "short_hello.bin", setup(HELLO[:5], b""))
write("link_setup_fuzz", "wrong_answer.bin", setup(HELLO, b"\x00\x00"))
write("link_setup_fuzz", "an_echo_as_the_server_reads_it.bin", setup(HELLO, HELLO))

# ---- scenes and prefabs ---------------------------------------------------------------

for scene in ("Titlescreen", "LoggingIn"):
    write("scene_loader_fuzz", scene + ".json", (ROOT / "assets" / "scenes" / (scene + ".json")).read_bytes())
for prefab in sorted((ROOT / "assets" / "prefabs").glob("*.json")):
    write("scene_loader_fuzz", "prefab_" + prefab.name, prefab.read_bytes())
main = json.loads((ROOT / "assets" / "scenes" / "Main.json").read_text())
# The main scene is larger than the fuzzer's inputs: its canvases become scenes of
# a few elements each, and two of them prefabs, as the rows and effects are.
group, size, n = [], 0, 0
for element in main["elements"]:
    text = json.dumps(element, separators=(",", ":"))
    if len(text) > 30000:
        continue
    if size + len(text) > 30000 and group:
        write("scene_loader_fuzz", f"Main_{n}.json", json.dumps({"name": "Main", "elements": group}, separators=(",", ":")))
        group, size, n = [], 0, n + 1
    group.append(element)
    size += len(text)
if group:
    write("scene_loader_fuzz", f"Main_{n}.json", json.dumps({"name": "Main", "elements": group}, separators=(",", ":")))
for element in main["elements"]:
    if element["name"] in ("Canvas_Results", "Canvas_Chat_Report"):
        write("scene_loader_fuzz", "prefab_" + element["name"] + ".json",
              json.dumps({"name": element["name"], "root": element}, indent=1))

# ---- stored files ---------------------------------------------------------------------

prefs = {"format": 1, "int": {"userDataSaved": 1, "eulaconfirm": 1, "notifications": 1,
                              **{f"sudoku_easy{i}": (i * 7) % 10 for i in range(0, 81, 9)}},
         "float": {"savedMusic": 0.9, "savedSound": 0.35}, "string": {"savedEmail": "demo@prizedraw.test"}}
write("preferences_fuzz", "saved.json", json.dumps(prefs, indent=1) + "\n")
write("preferences_fuzz", "empty.json", json.dumps({"format": 1, "int": {}, "float": {}, "string": {}}) + "\n")


def secure_entries(entries):
    out = struct.pack("<I", len(entries))
    for k, v in entries:
        out += struct.pack("<I", len(k)) + k + struct.pack("<I", len(v)) + v
    return out


# The first byte picks the mode (0: sealed clear text, 1: raw store file, 2: raw key).
write("secure_store_fuzz", "sealed_password", b"\x00" + secure_entries([(b"savedPassword", b"prizedraw-demo")]))
write("secure_store_fuzz", "sealed_two", b"\x00" + secure_entries([(b"a", b""), (b"savedPassword", b"p\x00w")]))
write("secure_store_fuzz", "raw_header", b"\x01PDS1" + bytes(24) + bytes(16))
write("secure_store_fuzz", "raw_key", b"\x02" + bytes(range(32)))

# The award outbox and the reminders as the client writes them, unsealed (as an
# earlier version wrote them) and sealed under the key the fuzz targets seal with
# (32 bytes "k"): the seal line, HMAC-SHA-512-256 under the key derived from it
# (BLAKE2b, sub-key 1, context "pdfiles_"), over the kind, a zero byte and the body.
def file_seal(kind, body):
    master = b"k" * 32
    key = hashlib.blake2b(b"", digest_size=32, key=master, salt=struct.pack("<Q", 1) + bytes(8),
                          person=b"pdfiles_" + bytes(8)).digest()
    key_id = hashlib.blake2b(b"prizedraw file seal key id", digest_size=8, key=key).hexdigest()
    mac = hmac.new(key, kind.encode() + b"\0" + body.encode(), hashlib.sha512).digest()[:32].hex()
    return "pdseal1 " + key_id + " " + mac + "\n" + body


def award(id, kind, source, state, at=1797933600, player="42"):
    return {"id": id, "player": player, "kind": kind, "source": source, "at": at, "state": state}


OUTBOX = json.dumps({"format": 1, "awards": [
    award("9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c", "audio", "audiomob", "confirmed"),
    award("0a1b2c3d4e5f60718293a4b5c6d7e8f9", "video", "video", "refused", 1797937200),
    award("77e1c0de5eed0ddba11c0ffee0ddf00d", "audio", "odeeo", "pending", 1797940800)]},
    separators=(",", ":"))
write("award_store_fuzz", "outbox.json", OUTBOX)
write("award_store_fuzz", "outbox_sealed.json", file_seal("award outbox", OUTBOX))
write("award_store_fuzz", "empty.json", '{"format":1,"awards":[]}')
RECEIPTED = dict(award("5ecd0a1b9f2c4e6a8b0d1f3e5a7c9b1d", "audio", "audiomob", "pending"),
                 receipt="pdr1|5ecd0a1b9f2c4e6a8b0d1f3e5a7c9b1d|42|audio|1797933600|" + "ab" * 64)
write("award_store_fuzz", "with_receipt.json", json.dumps({"format": 1, "awards": [RECEIPTED]},
                                                         separators=(",", ":")))
write("award_store_fuzz", "another_player.json", json.dumps({"format": 1, "awards": [
    award("1234abcd", "audio", "audiomob", "pending", player="7")]}, separators=(",", ":")))

NOTIFICATIONS = json.dumps({"format": 1, "next_id": 3, "channels": [
    {"id": "daily_reminder", "name": "Default_Channel_1", "description": "Daily Reminder Notification",
     "importance": 3},
    {"id": "weekly_reminder", "name": "Default_Channel_2", "description": "Weekly Reminder Notification",
     "importance": 3}], "notifications": [
    {"id": 1, "channel": "daily_reminder", "title": "Feeling lucky? \U0001f340",
     "text": "Your daily free entry is waiting for you. Don't miss out on the weekly cash raffle!",
     "small_icon": "icon", "large_icon": "logo", "fire_local_us": 1798020000000000, "status": "scheduled"},
    {"id": 2, "channel": "weekly_reminder", "title": "We've missed seeing you around! \U0001f31f",
     "text": "Your daily chance to win cash is calling your name.", "small_icon": "icon",
     "large_icon": "logo", "fire_local_us": 1798538400000000, "status": "delivered"}]},
    indent=1, ensure_ascii=False) + "\n"
write("reminders_file_fuzz", "notifications.json", NOTIFICATIONS)
write("reminders_file_fuzz", "notifications_sealed.json", file_seal("notifications", NOTIFICATIONS))
write("reminders_file_fuzz", "nothing_scheduled.json",
      json.dumps({"format": 1, "next_id": 1, "channels": [], "notifications": []}) + "\n")

# ---- scripts and command lines ------------------------------------------------------

for path in list((ROOT / "docs").glob("*.script")) + list((ROOT / "tests" / "app" / "scripts").glob("*.script")):
    write("script_fuzz", path.parent.name + "_" + path.name, path.read_bytes())
write("script_fuzz", "every_command",
      'type "LoginField_email" demo@prizedraw.test\nclick LoginButton\nslide Slider_Music 0.25\nkey return\n'
      'focus off\npause on\nwait 10 frames\nwait 1.5 s\nwait-real 0.1 s\n'
      'wait-until error_text shows connected timeout 5\nwait-until Canvas_loading hidden\n'
      'wait-until scene Main timeout 30\nskip 86400 s\nexpect Popup_message_text text contains Server\n'
      'expect scene Titlescreen\nexpect posts 2\n# a comment\n\ndump\nscreenshot out.png\n')

for name, text in {"rich_ticket": "You have <color=#FFB800>17</color> Tickets",
                   "rich_nested": "<color=#ff0000>a<color=#00FF0080>b</color>c</color>",
                   "rich_broken": "<color=#12345>x</color></color><color=#FFB800>"}.items():
    write("rich_text_fuzz", name, text)

CLIENT = {
    "headless": ["--headless", "--script", "docs/main.script", "--start-utc", "2026-12-22T09:15:30Z",
                 "--web-url", "https://127.0.0.1:8443/", "--game-server", "127.0.0.2", "--ca-file", "ca.pem",
                 "--data-dir", "/tmp/pd", "--assets-dir", "assets", "--real-clock", "--verbose"],
    "window": ["--scene", "Main", "--screenshot-after", "30", "--screenshot-file", "main.png"],
    "time": ["--start-utc", "2026-12-22T11:59:30.250Z"],
    "help": ["--help"],
}
for name, args in CLIENT.items():
    write("client_options_fuzz", name, "\0".join(args))
SERVER = {
    "demo": ["--data", "/tmp/pd-data", "--web-address", "127.0.0.1", "--web-port", "8443", "--game-address",
             "127.0.0.1", "--seed-demo", "--demo-password", "prizedraw-demo", "--moderator-password", "m"],
    "switches": ["--wrong-version", "--maintenance", "--not-live", "--country", "US", "--allowed-country", "GB",
                 "--app-version", "1.0.1"],
    "numbers": ["--idle-timeout", "900", "--max-audio", "20", "--max-video", "10", "--prize", "100"],
    "limits": ["--threads", "0", "--game-per-address", "8", "--game-unbound-per-address", "4", "--game-per-player",
               "2", "--chat-burst", "5", "--chat-per-minute", "30", "--signin-per-minute", "10",
               "--signin-per-minute-address", "30", "--registrations-per-hour", "5", "--fast-password-hash"],
    "help": ["--help"],
}
for name, args in SERVER.items():
    write("devserver_config_fuzz", name, "\0".join(args))

# ---- the back end's readers ---------------------------------------------------------

NAMES = {
    "plain": "Moderator", "spaces": "  Ann Lee ", "nbsp": "Ann\u00a0Lee", "accented": "Zo\u00eb",
    "greek": "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3", "han_latin": "\u5c71\u7530 Taro",
    "emoji": "Ann \U0001f389", "cyrillic_mix": "\u041c\u043ederator", "greek_mix": "M\u03bfderator",
    "fullwidth": "\uff2doderator", "bold": "\U0001d40coderator", "small_capital": "\u1d0doderator",
    "combining": "Moderato\u0301r", "capital_i": "DemoPIayer", "zero_width": "Moderator\u200b",
    "bidi": "Mod\u202eerator", "separator": "Hal|id:1", "digits_mixed": "12\u0663",
    "chat_controls": "red \x1b[31mtext\r\nnext\tline\u2028end",
}
for name, text in NAMES.items():
    write("display_name_fuzz", name, text)
write("display_name_fuzz", "not_utf8", b"bad \xff\xfe byte \xc0\xaf")


def netstring(s):
    b = s.encode("utf-8") if isinstance(s, str) else s
    return str(len(b)).encode() + b":" + b + b","


write("chat_change_fuzz", "posted", netstring("posted 1") + netstring("7") + netstring("1797933600")
      + netstring("42") + netstring("DemoPlayer") + netstring("hello | all; #1"))
write("chat_change_fuzz", "deleted", netstring("deleted 1") + netstring("7"))
write("chat_change_fuzz", "account_deleted", netstring("account deleted 1") + netstring("42"))
write("chat_change_fuzz", "binary_text", netstring("posted 1") + netstring("8") + netstring("0")
      + netstring("-1") + netstring(b"\x00\xff") + netstring(b""))

write("draw_export_fuzz", "export",
      "prizedraw-draw 1\nperiod 1797940800\ncommitment " + "9c" * 32 + "\nseed " + "4f" * 32
      + "\nwinner 3\nentries 3\n1 3\n2 1\n3 5\n")
write("draw_export_fuzz", "empty_table",
      "prizedraw-draw 1\nperiod 1797940800\ncommitment " + "00" * 32 + "\nseed " + "11" * 32
      + "\nwinner 0\nentries 0\n")

# The doors: placeholders stand for the fuzz player's session, link token, id and
# a receipt of the network's for its award "fuzzaward1" (fuzz/backend_fixture_fuzz.h).
SESSION = "SESSION@" * 8
LINK_TOKEN = ("LINKTOKEN@" * 7)[:64]
RECEIPT = "AUDIORECEIPT" + "@" * (163 - 12)
PATHS = ["/rodorEZ_login_nowgg.php", "/rodorEZ_register.php", "/rodorEZ_data.php", "/rodorEZ_chat.php",
         "/rodorEZ_leaderboard.php", "/rodorEZ_results.php", "/rodorEZ_fetch_sudoku.php",
         "/rodorEZ_submit_sudoku.php", "/rodorEZ_ticket.php", "/passwordcheck.php", "/rodorEZ_delete.php",
         "/draw_commitment.php", "/draw_table.php", "/adnet_receipt.php"]


def form(fields):
    from urllib.parse import quote_plus
    return "&".join(quote_plus(k) + "=" + quote_plus(v, safe="@") for k, v in fields)


WEB = {
    "sign_in": (0, [("email", "fuzz@example.test"), ("password", "fuzz-password"), ("version", "1.0.0"),
                    ("platform", "Android"), ("receipts", "1")]),
    "sign_in_wrong": (0, [("email", "fuzz@example.test"), ("password", "guess"), ("version", "0.9"),
                          ("platform", "Android")]),
    "register": (1, [("username", "Mo\u0441erator"), ("password", "secret-pw"), ("email", "new@example.test"),
                     ("code", "100001")]),
    "data": (2, [("email", "fuzz@example.test"), ("device_id", "0123456789abcdef0123456789abcdef"),
                 ("session", SESSION)]),
    "chat": (3, [("player_id", "@PLAYER@"), ("message", "hello \u202e all"), ("name", "Fuzz"),
                 ("session", SESSION)]),
    "chat_command": (3, [("player_id", "@PLAYER@"), ("message", "rodorEZblocked1"), ("name", "Fuzz"),
                         ("session", SESSION)]),
    "leaderboard": (4, []),
    "results": (5, []),
    "sudoku": (6, []),
    "submit": (7, [("difficulty", "Easy"), ("player_id", "@PLAYER@")] + [(str(i), str(i % 9 + 1)) for i in range(81)]
               + [("session", SESSION)]),
    "ticket_receipt": (8, [("player_id", "@PLAYER@"), ("audio", "1"), ("video", "0"), ("type", "audio"),
                           ("session", SESSION), ("award", "fuzzaward1"), ("receipt", RECEIPT)]),
    "ticket_plain": (8, [("player_id", "@PLAYER@"), ("audio", "1"), ("video", "0"), ("type", "video"),
                         ("session", SESSION), ("award", "a1")]),
    "password_check": (9, [("email", "fuzz@example.test"), ("sessiontime", SESSION), ("password", "wrong")]),
    "draw_table": (12, [("period", "1797940800")]),
    "receipt": (13, [("player", "@PLAYER@"), ("kind", "video")]),
}
for name, (path, fields) in WEB.items():
    write("web_route_fuzz", name, bytes([path]) + form(fields).encode())
write("web_route_fuzz", "unknown_path", bytes([200]) + b"/nowhere.php\nx=1")


def message(pick, payload=b""):
    return bytes([pick]) + struct.pack("<H", len(payload)) + payload


SET_NAME = string("fuzz@example.test") + string("1.0.0") + string("0123456789abcdef0123456789abcdef") + string(LINK_TOKEN)
LINK = {
    "sign_in_and_adverts": message(0, SET_NAME)
        + message(2, string("audiomob") + string("fuzzaward1") + string(RECEIPT))
        + message(3, string("v1") + string(RECEIPT))
        + message(2, string("odeeo") + string("a2")),
    "reconnect": message(1, string("fuzz@example.test") + string(LINK_TOKEN))
        + message(1, string("fuzz@example.test") + string(LINK_TOKEN) + string("1.0.0") + string("dev")),
    "chat": message(0, SET_NAME) + message(4, string("hello\u202eall")) + message(5, string("1"))
        + message(6, string("1")) + message(10) + message(8) + message(9),
    "delete_unchecked": message(0, SET_NAME) + message(7),
    "unbound": message(2, string("audiomob")) + message(4, string("hi")) + message(40, i32(1)),
    "short": message(0, string("fuzz@example.test")[:5]),
}
for name, data in LINK.items():
    write("link_messages_fuzz", name + ".bin", data)
write("chat_change_fuzz", "blocked", netstring("blocked 1") + netstring("42") + netstring("7"))
# What a load balancer puts before a connection (the PROXY protocol's version 2
# header, as HAProxy's send-proxy-v2 writes it), an operator's trusted networks
# and X-Forwarded-For headers.
PROXY_SIGNATURE = bytes([0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A])


def proxy_header(command, family, body):
    return PROXY_SIGNATURE + bytes([command, family, len(body) >> 8, len(body) & 0xFF]) + body


PORTS = bytes([0xC3, 0x50, 0x1E, 0x65])
PROXY = {
    "ipv4": proxy_header(0x21, 0x11, bytes([203, 0, 113, 7, 127, 0, 0, 1]) + PORTS),
    "ipv6": proxy_header(0x21, 0x21, bytes(range(32)) + PORTS),
    "local": proxy_header(0x20, 0x00, b""),
    "extra_fields": proxy_header(0x21, 0x11, bytes([10, 0, 0, 1, 10, 0, 0, 2]) + PORTS + bytes([4, 0, 1, 0])),
    "networks": b"127.0.0.1, 10.1.0.0/16",
    "forwarded": b"6.6.6.6, 203.0.113.7, 127.0.0.1",
}
for name, data in PROXY.items():
    write("proxy_header_fuzz", name, data)
