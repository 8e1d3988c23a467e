#!/usr/bin/python3
"""The web client's figures in headless Chromium (scripts/bench.sh runs it from
the release tree), each against the bare Dear ImGui program of
bench/web_anchor/ measured in the same run:

- the WebAssembly and JavaScript transferred, gzipped (the packed assets and
  fonts are reported beside it);
- page open to the title screen drawn, over loopback HTTPS from the reference
  back end, with a fresh profile (nothing cached);
- the work of a main-menu frame (loop iteration and drawing), after sign-in;
- the page's memory after sign-in: the JavaScript heap in use and the
  WebAssembly memory.

    web_bench.py --site ../web/site --anchor ../web/anchor --devserver devserver/prizedraw-devserver

Prints TABLE lines (bench/bench_table.h) for scripts/bench.sh.
"""

import argparse
import gzip
import json
import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "web"))
import browser_tests as bt  # noqa: E402  (the harness: back end, phone, waits)

FRAME_GOAL_MS = 1000.0 / 45 / 3  # a third of a 45 fps frame
RUNS = 3


def gz_size(path):
    packed = path.with_name(path.name + ".gz")
    if packed.is_file():
        return packed.stat().st_size
    return len(gzip.compress(path.read_bytes(), compresslevel=9, mtime=0))


def transfer(site, stems):
    total = 0
    for f in sorted(site.iterdir()):
        if f.suffix in (".wasm", ".js") and f.name.split(".")[0] in stems and not f.name.endswith(".gz"):
            total += gz_size(f)
    return total


def kb(n):
    return f"{n / 1024:.0f} KB"


def mb(n):
    return f"{n / (1 << 20):.1f} MB"


def table(figure, now, anchor, ratio, goal, verdict):
    print(f"TABLE|{figure}|{now}|{anchor}|{ratio:.2f}×|{goal}|{verdict}", flush=True)


def verdict(value, bound):
    return "met" if value <= bound else f"{value / bound:.2f}× over"


def first_frame_ms(phone):
    return phone.driver.execute_script(
        "const m = performance.getEntriesByName('pd-first-frame');"
        "return m.length ? m[0].startTime : null;")


def page_memory(phone):
    return phone.driver.execute_script(
        "return performance.memory.usedJSHeapSize + (Module.HEAPU8 ? Module.HEAPU8.length : 0);")


def open_fresh(server, folder, name):
    phone = bt.Phone(server, pathlib.Path(folder) / f"profile-{name}-{time.monotonic_ns()}")
    phone.driver.get(server.url)
    bt.wait_for("the first frame", lambda: first_frame_ms(phone), timeout=30)
    return phone


def frame_ms(phone, settle=3.0):
    """The mean work of the recent frames and of handing them to WebGL, in ms."""
    time.sleep(settle)
    mean, count, render = json.loads(phone.call("pd_test_frame_times"))
    return mean, count, render


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--site", required=True, type=pathlib.Path)
    ap.add_argument("--anchor", required=True, type=pathlib.Path)
    ap.add_argument("--devserver", required=True)
    args = ap.parse_args()

    client_bytes = transfer(args.site, ("prizedraw",))
    data = sorted(args.site.glob("prizedraw.*.data"))
    data_bytes = gz_size(data[0]) if data else 0
    anchor_bytes = transfer(args.anchor, ("anchor",))
    print(f"client wasm+js {client_bytes} B gzipped, data {data_bytes} B, anchor {anchor_bytes} B")

    with tempfile.TemporaryDirectory() as folder:
        app = bt.Devserver(args.devserver, str(args.site), pathlib.Path(folder) / "app")
        anchor = bt.Devserver(args.devserver, str(args.anchor), pathlib.Path(folder) / "anchor")
        try:
            opens, anchor_opens = [], []
            for _ in range(RUNS):
                phone = open_fresh(app, folder, "app")
                opens.append(first_frame_ms(phone))
                phone.quit()
                page = open_fresh(anchor, folder, "anchor")
                anchor_opens.append(first_frame_ms(page))
                page.quit()
            # A main-menu frame and the memory after sign-in.
            phone = open_fresh(app, folder, "app")
            phone.wait_ready()
            bt.sign_in(phone)
            wait = bt.wait_for
            wait("today's puzzles", lambda: phone.shown("Button_SudokuEasy") is not None)
            frame, frames, render = frame_ms(phone)
            memory = page_memory(phone)
            phone.quit()
            page = open_fresh(anchor, folder, "anchor")
            anchor_frame, _, anchor_render = frame_ms(page)
            anchor_memory = page_memory(page)
            page.quit()
        finally:
            app.stop()
            anchor.stop()

    open_ms = sorted(opens)[len(opens) // 2]
    anchor_open_ms = sorted(anchor_opens)[len(anchor_opens) // 2]
    print(f"page open to first frame: {opens} ms; anchor {anchor_opens} ms")
    print(f"main-menu frame {frame:.2f} ms (+ {render:.2f} ms handing it to WebGL) over {frames} "
          f"frames; anchor {anchor_frame:.2f} ms (+ {anchor_render:.2f} ms)")
    print(f"page memory {memory} B; anchor {anchor_memory} B")
    table("web client: wasm + JS transferred, gzipped (assets and fonts beside: " + kb(data_bytes) + ")",
          kb(client_bytes), kb(anchor_bytes), client_bytes / anchor_bytes, "≤ 2 MB",
          verdict(client_bytes, 2 << 20))
    table("web client: page open → title screen drawn (loopback, nothing cached; median of 3)",
          f"{open_ms:.0f} ms", f"{anchor_open_ms:.0f} ms (first frame)", open_ms / anchor_open_ms,
          "≤ 1 s", verdict(open_ms, 1000))
    table("web client: a main-menu frame in headless Chromium, loop and draw lists (mean of the "
          f"last frames; handing them to the software WebGL: {render:.1f} ms, anchor's "
          f"{anchor_render:.1f} ms)",
          f"{frame:.2f} ms", f"{anchor_frame:.2f} ms", frame / anchor_frame if anchor_frame else 0,
          f"≤ {FRAME_GOAL_MS:.1f} ms (1/3 of a 45 fps frame)", verdict(frame, FRAME_GOAL_MS))
    table("web client: the page's memory after sign-in (JS heap + WebAssembly memory)",
          mb(memory), mb(anchor_memory), memory / anchor_memory, "≤ 64 MB",
          verdict(memory, 64 << 20))
    return 0


if __name__ == "__main__":
    sys.exit(main())
