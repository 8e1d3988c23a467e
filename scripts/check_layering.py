#!/usr/bin/env python3
"""Checks the layering rules of the tree and exits 1, naming each breach, when
one is broken:

1. No source file defines an operation of a class declared in another folder: a
   definition `Class::member` at namespace scope must sit in a folder where
   `Class` is declared (with a body). An area's behaviour is its own type, called
   downward; it never adds operations to a controller of another folder.
2. The reference back end links the shared wire library and never the client:
   the targets of devserver/CMakeLists.txt link `prizedraw_wire` and neither
   `prizedraw_client` nor `prizedraw_platform` nor a library of a client area.
   Every devserver/**/CMakeLists.txt is read.
3. No area reaches the controller that owns it: a file under src/<folder>/
   includes a header of src/menu/ only when <folder> is menu/ (or app/, the
   hosts), and one of src/signin/ only when it is signin/ (or app/).
4. With --graph (the build's layering_graph.json, written by
   cmake/layering.cmake): a file includes headers only of the libraries that its
   library may use. A file in a folder that a library owns (prizedraw_owns) is
   checked as that library's, whichever target compiles it; any other source is
   checked as the target's that compiles it, and the headers it includes that no
   library owns are read as part of it. A library may use itself, what it links
   (PUBLIC, PRIVATE or INTERFACE), and what those pass on (their PUBLIC and
   INTERFACE links, transitively), and the libraries whose sources it compiles
   (and passes those on); a header that no library owns may be included by
   anyone.

5. Nothing above the engine layer knows which host it runs on: a file under
   src/ outside src/platform/ and src/app/ (the hosts) includes no Emscripten
   header (<emscripten.h>, <emscripten/...>), no header of the browser's
   graphics (<GLES...>, <EGL/...>, <webgl/...>) and not platform/browser.h,
   the engine layer's browser implementations that only the web host builds.

Usage: check_layering.py [--root DIR] [--graph FILE] [--stamp FILE]
  DIR: the checkout, by default this script's parent folder. FILE (--stamp):
  touched when every rule holds, for the build's check step. Reads text only;
  builds and runs nothing.
"""

import argparse
import json
import pathlib
import re
import sys

SOURCE_FOLDERS = ("src", "devserver", "tests", "bench", "fuzz")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
CLIENT_AREAS = ("session", "signin", "net", "menu", "chat", "lists", "sudoku", "ads", "audio",
                "notify", "draw")
CLIENT_LIBRARIES = ("prizedraw_client", "prizedraw_platform") + tuple(
    "prizedraw_" + area for area in CLIENT_AREAS)
# The controllers that own areas, and the folders that may include their headers.
OWNER_FOLDERS = {"menu": ("menu", "app"), "signin": ("signin", "app")}
HEADER_SUFFIXES = (".h", ".hpp")
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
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
    links = {}
    for path in sorted((root / "devserver").rglob("CMakeLists.txt")):
        for target, libraries in cmake_link_lists(
                path.read_text(encoding="utf-8", errors="replace")).items():
            links.setdefault(target, []).extend((library, path) for library in libraries)
    breaches = []
    for target, libraries in sorted(links.items()):
        for library, path in libraries:
            if library in CLIENT_LIBRARIES:
                breaches.append(f"{path.relative_to(root)}: {target} links {library}; "
                                f"the back end links {WIRE_LIBRARY}, never the client")
    if not any(library == WIRE_LIBRARY for libraries in links.values() for library, _ in libraries):
        breaches.append(f"{cmake.relative_to(root)}: no target links {WIRE_LIBRARY}")
    return breaches


def quoted_includes(path):
    """(line, name) of every #include "name" of a file."""
    try:
        text = path.read_text(encoding="utf-8", errors="replace")
    except OSError as e:
        print(f"check_layering: cannot read {path}: {e}", file=sys.stderr)
        return []
    return [(text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE_RE.finditer(text)]


def resolve_include(root, includer, name):
    """The files an include may name: beside the includer, then under the
    checkout's include roots (src/, the checkout itself, tests/)."""
    found = []
    for base in (includer.parent, root / "src", root, root / "tests"):
        candidate = (base / name).resolve()
        if candidate.is_file() and candidate not in found:
            found.append(candidate)
    return found


def owner_breaches(root):
    """Rule 3: no file under src/<area>/ includes a header of its owner."""
    breaches = []
    src = root / "src"
    if not src.is_dir():
        return breaches
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        for line, name in quoted_includes(path):
            for target in resolve_include(root, path, name):
                try:
                    owner = target.relative_to(src).parts[0]
                except ValueError:
                    continue
                if owner in OWNER_FOLDERS and folder not in OWNER_FOLDERS[owner]:
                    breaches.append(f"{path.relative_to(root)}:{line}: includes {name}, a header of "
                                    f"the controller in src/{owner}/ that owns the areas; an area "
                                    f"is handed what it uses and never includes its owner")
    return breaches


class Graph:
    """The build's graph: which library owns which folder, and what each target
    links and passes on."""

    def __init__(self, root, data):
        self.root = root
        self.targets = data.get("targets", {})
        # Longest folder first, so that a library owning a subfolder wins.
        self.folders = sorted(((root / folder).resolve(), owner)
                              for owner, folders in data.get("owners", {}).items()
                              for folder in folders)
        self.folders.sort(key=lambda entry: len(entry[0].parts), reverse=True)
        self._allowed = {}
        # A library compiled from another library's sources (the fuzz targets'
        # decoders) offers those sources' headers to whatever links it.
        self.compiled = {}
        for target, info in self.targets.items():
            for source in info.get("sources", []):
                owner = self.owner_of(pathlib.Path(source).resolve())
                if owner and owner != target:
                    self.compiled.setdefault(target, set()).add(owner)

    def owner_of(self, path):
        for folder, owner in self.folders:
            if path == folder or folder in path.parents:
                return owner
        return None

    def allowed(self, target):
        """The libraries whose headers `target`'s files may include."""
        if target not in self._allowed:
            allowed = {target}
            pending = list(self.targets.get(target, {}).get("links", []))
            pending += self.compiled.get(target, ())
            while pending:
                library = pending.pop()
                if library in allowed:
                    continue
                allowed.add(library)
                pending.extend(self.targets.get(library, {}).get("usage", []))
                pending.extend(self.compiled.get(library, ()))
            self._allowed[target] = allowed
        return self._allowed[target]


def include_breaches(root, graph):
    """Rule 4: every include names a header of a library its file may use."""
    breaches = []
    # Each file to check, with the targets it is checked as.
    checked_as = {}
    for target, info in graph.targets.items():
        for source in info.get("sources", []):
            path = pathlib.Path(source).resolve()
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            owner = graph.owner_of(path)
            checked_as.setdefault(path, set()).add(owner if owner in graph.targets else target)
    # Every file under an owned folder (its headers too) is its owner's.
    for folder, owner in graph.folders:
        if owner not in graph.targets or not folder.is_dir():
            continue
        for path in folder.rglob("*"):
            if path.suffix in SOURCE_SUFFIXES and path.is_file() and graph.owner_of(path) == owner:
                checked_as.setdefault(path, set()).add(owner)
    for path, targets in sorted(checked_as.items()):
        # Unowned headers are read as part of the file that includes them.
        queue, seen = [path], {path}
        while queue:
            current = queue.pop(0)
            for line, name in quoted_includes(current):
                found = resolve_include(root, current, name)
                owned = [(f, graph.owner_of(f)) for f in found]
                for f, owner in owned:
                    if owner is None and f.suffix in HEADER_SUFFIXES and f not in seen:
                        seen.add(f)
                        queue.append(f)
                if not owned or any(owner is None for _, owner in owned):
                    continue
                for target in sorted(targets):
                    if any(owner in graph.allowed(target) for _, owner in owned):
                        continue
                    owners = ", ".join(sorted({owner for _, owner in owned}))
                    where = current.relative_to(root) if root in current.parents else current
                    via = "" if current == path else f" (through {where})"
                    breaches.append(f"{path.relative_to(root) if root in path.parents else path}"
                                    f"{via}:{line}: includes {name}, a header of {owners}, "
                                    f"which {target} does not link")
    return breaches


SYSTEM_INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*<([^>]+)>', re.M)
HOST_HEADER_RE = re.compile(r"^(?:emscripten(?:\.h|/.*)|GLES\d*/.*|EGL/.*|webgl/.*)$")
HOST_FOLDERS = ("platform", "app")


def host_breaches(root):
    """Rule 5: no file above the engine layer includes a header of the browser's host."""
    breaches = []
    src = root / "src"
    if not src.is_dir():
        return breaches
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        if path.relative_to(src).parts[0] in HOST_FOLDERS:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for m in SYSTEM_INCLUDE_RE.finditer(text):
            if HOST_HEADER_RE.match(m.group(1)):
                line = text.count("\n", 0, m.start()) + 1
                breaches.append(f"{path.relative_to(root)}:{line}: includes <{m.group(1)}>; only "
                                f"the engine layer (src/platform/) and the hosts (src/app/) know "
                                f"the browser")
        for line, name in quoted_includes(path):
            if name == "platform/browser.h":
                breaches.append(f"{path.relative_to(root)}:{line}: includes platform/browser.h; "
                                f"only the hosts (src/app/) know the browser")
    return breaches


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--graph", type=pathlib.Path,
                        help="the build's layering_graph.json: also check includes against links")
    parser.add_argument("--stamp", type=pathlib.Path,
                        help="touched when every rule holds")
    args = parser.parse_args(argv)
    root = args.root.resolve()
    breaches = (definition_breaches(root) + link_breaches(root) + owner_breaches(root) +
                host_breaches(root))
    if args.graph:
        try:
            data = json.loads(args.graph.read_text(encoding="utf-8"))
        except (OSError, ValueError) as e:
            print(f"check_layering: cannot read the graph {args.graph}: {e}")
            return 1
        breaches += include_breaches(root, Graph(root, data))
    for b in breaches:
        print(b)
    if breaches:
        print(f"check_layering: {len(breaches)} breach(es)")
        return 1
    if args.stamp:
        args.stamp.touch()
    print("check_layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
