#!/usr/bin/env python3
"""Checks two layering rules of the tree and exits 1, naming each breach, when
either is broken:

1. No source file defines an operation of a class declared in another folder: a
   definition `Class::member` at namespace scope must sit in a folder where
   `Class` is declared (with a body). An area's behaviour is its own type, called
   downward; it never adds operations to a controller of another folder.
2. The reference back end links the shared wire library and never the client:
   the targets of devserver/CMakeLists.txt link `prizedraw_wire` and neither
   `prizedraw_client` nor `prizedraw_platform`.

Usage: check_layering.py [--root DIR]   (DIR: the checkout, by default this
script's parent folder). Reads text only; builds and runs nothing.
"""

import argparse
import pathlib
import re
import sys

SOURCE_FOLDERS = ("src", "devserver", "tests", "bench", "fuzz")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
CLIENT_LIBRARIES = ("prizedraw_client", "prizedraw_platform")
WIRE_LIBRARY = "prizedraw_wire"

CLASS_RE = re.compile(
    r"\b(?<!enum\s)(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::[^;{()]*)?$")
DEFINITION_RE = re.compile(r"((?:\w+\s*::\s*)+)(~?\w+|operator\s*[^\s(]+)\s*(?:\(|=|;|\[|$)")


def strip_comments_and_strings(text):
    """The text with comments, string and character literals blanked (newlines
    kept, so that line numbers still hold), and preprocessor lines removed."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                close = text.find(")" + m.group(1) + '"', i)
                end = n if close < 0 else close + len(m.group(1)) + 2
                out.append('""' + "\n" * text.count("\n", i, end))
                i = end
                continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return "".join(out)


def statements(code):
    """Yields (head, offset) for every namespace-scope statement head: the text
    from the end of the previous statement to its first '{' or ';', and where it
    starts in `code`. Namespace and linkage blocks are entered, every other block
    (a class body, a function body, an initialiser) is skipped whole."""
    scopes = []  # True: transparent (namespace), False: skipped
    head_start = 0
    for i, c in enumerate(code):
        if c not in "{;}":
            continue
        skipping = not all(scopes)
        head = code[head_start:i]
        if c == "{":
            transparent = not skipping and re.search(r'\b(?:namespace\b[\w:\s]*|extern\s*""\s*)$', head) is not None
            if not skipping and not transparent:
                yield head, head_start
            scopes.append(transparent)
        elif c == ";":
            if not skipping:
                yield head, head_start
        elif scopes:
            scopes.pop()
        head_start = i + 1


def source_files(root):
    for folder in SOURCE_FOLDERS:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path


def declared_classes(files):
    """Class name -> the folders that declare it with a body."""
    classes = {}
    for path, code in files.items():
        for m in re.finditer(r"\b(?:class|struct)\b[^;{}()]*\{", code):
            decl = m.group(0)[:-1].rstrip()
            if re.search(r"\benum\s+(?:class|struct)\b", code[max(0, m.start() - 12):m.end()]):
                continue
            name = CLASS_RE.search(decl)
            if name:
                classes.setdefault(name.group(1), set()).add(path.parent)
    return classes


def definition_breaches(root):
    files = {}
    for path in source_files(root):
        try:
            files[path] = strip_comments_and_strings(path.read_text(encoding="utf-8", errors="replace"))
        except OSError as e:
            print(f"check_layering: cannot read {path}: {e}", file=sys.stderr)
    classes = declared_classes(files)
    breaches = []
    for path, code in files.items():
        for head, offset in statements(code):
            m = DEFINITION_RE.search(head)
            # What a head defines is its first qualified name, before any '=' or
            # '(' (after those come initialisers and arguments, which only use
            # names); in `A::B::f(`, the class is B.
            if not m or re.search(r"[=(]", head[:m.start()]):
                continue
            owner = [p for p in re.split(r"\s*::\s*", m.group(1)) if p][-1]
            folders = classes.get(owner)
            if not folders or path.parent in folders:
                continue
            line = code.count("\n", 0, offset + m.start()) + 1
            where = ", ".join(sorted(str(f.relative_to(root)) for f in folders))
            breaches.append(f"{path.relative_to(root)}:{line}: defines {owner}::{m.group(2)}, "
                            f"but {owner} is declared in {where}")
    return breaches


def cmake_link_lists(text):
    """The library names given to each target_link_libraries call, by target."""
    text = re.sub(r"#[^\n]*", "", text)
    links = {}
    for m in re.finditer(r"\btarget_link_libraries\s*\(([^)]*)\)", text):
        words = m.group(1).split()
        if not words:
            continue
        links.setdefault(words[0], []).extend(
            w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    return links


def link_breaches(root):
    cmake = root / "devserver" / "CMakeLists.txt"
    if not cmake.is_file():
        return [f"{cmake.relative_to(root)}: missing, so the back end's links cannot be checked"]
    links = cmake_link_lists(cmake.read_text(encoding="utf-8", errors="replace"))
    breaches = []
    for target, libraries in sorted(links.items()):
        for library in libraries:
            if library in CLIENT_LIBRARIES:
                breaches.append(f"{cmake.relative_to(root)}: {target} links {library}; "
                                f"the back end links {WIRE_LIBRARY}, never the client")
    if not any(WIRE_LIBRARY in libraries for libraries in links.values()):
        breaches.append(f"{cmake.relative_to(root)}: no target links {WIRE_LIBRARY}")
    return breaches


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    args = parser.parse_args(argv)
    root = args.root.resolve()
    breaches = definition_breaches(root) + link_breaches(root)
    for b in breaches:
        print(b)
    if breaches:
        print(f"check_layering: {len(breaches)} breach(es)")
        return 1
    print("check_layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
