#!/usr/bin/env python3
"""Lays out the web client's site, which the back end serves at /:

    web_site.py --build DIR --page DIR --icons DIR --out DIR

DIR of --build holds the compiled client (prizedraw.js, .wasm, .data); --page
the page's own files (index.html, page.css, shell.js, sw.js, app.webmanifest);
--icons the app's images (logo.png). In the output every file that the page
loads carries a hash of its content in its name, so that it can be cached for
good; the page, its manifest and its service worker keep their names and are
asked for again at each visit. Each text or binary file that compresses gets a
.gz copy beside it for clients that take gzip. The folder is replaced whole.
"""

import argparse
import gzip
import hashlib
import json
import pathlib
import shutil
import subprocess
import sys


def hashed_name(name, data):
    stem, dot, ext = name.partition(".")
    return f"{stem}.{hashlib.sha256(data).hexdigest()[:16]}.{ext}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, type=pathlib.Path)
    ap.add_argument("--page", required=True, type=pathlib.Path)
    ap.add_argument("--icons", required=True, type=pathlib.Path)
    ap.add_argument("--out", required=True, type=pathlib.Path)
    args = ap.parse_args()

    staging = args.out.with_name(args.out.name + ".new")
    shutil.rmtree(staging, ignore_errors=True)
    staging.mkdir(parents=True)
    files = {}  # name the page asks for -> name on the site

    def put(name, data, hashed=True):
        out = hashed_name(name, data) if hashed else name
        (staging / out).write_bytes(data)
        files[name] = out
        return out

    for name in ("prizedraw.wasm", "prizedraw.data", "prizedraw.js"):
        path = args.build / name
        if not path.is_file():
            sys.exit(f"web_site: {path} is missing; build the web preset first")
        put(name, path.read_bytes())

    # Icons for the home screen: the logo, and the sizes browsers ask for.
    logo = args.icons / "logo.png"
    icons = []
    for size in (192, 256, 512):
        png = staging / f"icon-{size}.png"
        made = subprocess.run(
            ["convert", str(logo), "-resize", f"{size}x{size}", "-strip", f"PNG32:{png}"],
            capture_output=True, text=True)
        if made.returncode != 0:
            sys.exit(f"web_site: cannot make the {size} px icon: {made.stderr.strip()}")
        data = png.read_bytes()
        png.unlink()
        icons.append({"src": put(f"icon-{size}.png", data), "sizes": f"{size}x{size}",
                      "type": "image/png", "purpose": "any"})

    css = put("page.css", (args.page / "page.css").read_bytes())
    shell_text = (args.page / "shell.js").read_text()
    shell_text = shell_text.replace("@FILES@", json.dumps(
        {k: v for k, v in files.items() if k.startswith("prizedraw.")}, sort_keys=True))
    shell = put("shell.js", shell_text.encode())

    manifest = (args.page / "app.webmanifest").read_text().replace(
        "@ICONS@", json.dumps(icons, indent=2))
    put("app.webmanifest", manifest.encode(), hashed=False)

    page = (args.page / "index.html").read_text()
    for key, value in (("@MANIFEST@", "app.webmanifest"), ("@ICON@", files["icon-192.png"]),
                       ("@CSS@", css), ("@SHELL@", shell)):
        page = page.replace(key, value)
    put("index.html", page.encode(), hashed=False)

    # The service worker keeps the page and every hashed file for offline use;
    # its version changes whenever any of them does.
    precache = ["./", "app.webmanifest"] + sorted(
        v for k, v in files.items() if k not in ("index.html", "app.webmanifest"))
    version = hashlib.sha256("\n".join(precache).encode() + page.encode()).hexdigest()[:16]
    sw = (args.page / "sw.js").read_text().replace("@VERSION@", version).replace(
        "@PRECACHE@", json.dumps(precache))
    put("sw.js", sw.encode(), hashed=False)

    for path in sorted(staging.iterdir()):
        if path.suffix in (".png",):
            continue  # already compressed
        data = path.read_bytes()
        packed = gzip.compress(data, compresslevel=9, mtime=0)
        if len(packed) < len(data):
            (staging / (path.name + ".gz")).write_bytes(packed)

    shutil.rmtree(args.out, ignore_errors=True)
    staging.rename(args.out)
    total = sum(p.stat().st_size for p in args.out.iterdir() if not p.name.endswith(".gz"))
    print(f"web_site: {len(list(args.out.iterdir()))} files, {total} bytes in {args.out}")


if __name__ == "__main__":
    main()
