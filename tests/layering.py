"""The libraries of src/ and the order between them: a library includes only its own
headers and those of the libraries below it that it names here, and links only those
libraries and the outside libraries named here. The tests of tests/LIBRARY/ reach what
that library reaches, and the shared test support reaches no library at all.

Run by ctest as `python3 -m unittest layering` with POMUTARO_SOURCE set to src/; run as a
script with that folder as its argument, it prints every include or link that goes the
wrong way.
"""

import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

# Each library folder of src/ and the libraries it may include and link, lowest first.
# The files directly in src/ (main.cpp) put the program together and may include any
# library.
ALLOWED = {
    "posix": set(),
    "files": {"posix"},
    "displayserver": {"posix"},
    "platform": {"posix", "displayserver"},
    "common": {"files", "posix", "platform"},
    "slotstore": {"files", "posix"},
    "slotedit": set(),
    "copychannel": {"files", "posix"},
    "shortcuts": set(),
    "shortcutstores": {"shortcuts"},
    "window": {"slotstore", "slotedit", "common", "shortcuts", "files", "platform", "posix"},
    "app": {"copychannel", "displayserver", "files", "posix"},
}

# What each library may link from outside the program. The libraries named in CORE_ONLY
# reach nothing but Qt Core, what their own line here names and what the CORE_ONLY
# libraries they link name, through whatever they link: no widget, no desktop library.
OUTSIDE = {
    "posix": {"Qt6::Core"},
    "files": {"Qt6::Core"},
    # The display servers without Qt's GUI: xcb with XTest, wayland-client, xkbcommon.
    "displayserver": {"Qt6::Core", "PkgConfig::XCB_XTEST", "PkgConfig::WAYLAND_CLIENT",
                      "PkgConfig::XKBCOMMON"},
    "platform": {"Qt6::Widgets", "PkgConfig::XCB"},
    "common": {"Qt6::Widgets", "PkgConfig::GIO", "PkgConfig::CANBERRA"},
    "slotstore": {"Qt6::Core"},
    "slotedit": {"Qt6::Widgets"},
    "copychannel": {"Qt6::Core"},
    "shortcuts": {"Qt6::Gui"},  # for QKeySequence alone
    "shortcutstores": {"PkgConfig::GIO"},
    "window": {"Qt6::Widgets"},
    "app": {"Qt6::Core"},
}
CORE_ONLY = {"posix", "files", "slotstore", "copychannel", "displayserver", "app"}

# Folders of tests/ that test the whole program rather than one library, and so may
# include any library; and the shared test support, which includes none.
WHOLE_PROGRAM_TESTS = {"faults", "e2e", "packaging", "sanitizer"}
TEST_SUPPORT = "support"

INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)
ADD_LIBRARY = re.compile(r"pomutaro_add_library\(\s*(\w+)(.*?)\)\s*$", re.MULTILINE | re.DOTALL)
LINKED = re.compile(r"\b(pomutaro::\w+|Qt6::\w+|PkgConfig::\w+)")
# A link line of CMake's own, besides the one in pomutaro_add_library: what it names
# after its target counts as linked, whatever its form (a plain library name too).
LINK_LIBRARIES = re.compile(r"\b(target_link_libraries|link_libraries)\((.*?)\)", re.DOTALL)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE",
                 "LINK_INTERFACE_LIBRARIES", "debug", "optimized", "general"}
# The project's compile options, which every target takes: no library.
OWN_OPTIONS = "pomutaro_options"
COMMENT = re.compile(r"#.*")
SOURCE_SUFFIXES = {".h", ".cpp"}


def sources(root):
    return sorted(p for p in root.rglob("*") if p.suffix in SOURCE_SUFFIXES)


def includes(path):
    """The headers that a file includes, each as (name as written, angle brackets)."""
    for quoted, angled in INCLUDE.findall(path.read_text(encoding="utf-8")):
        yield (quoted, False) if quoted else (angled, True)


def header_owners(root):
    """Each header's name, mapped to the library folders that hold a header of that name."""
    owners = {}
    for path in sources(root):
        if path.suffix == ".h" and path.parent != root:
            owners.setdefault(path.name, set()).add(path.relative_to(root).parts[0])
    return owners


def include_violations(path, shown, reachable, owners, test_folders=frozenset()):
    """What `path` includes that it may not: a library's header beyond `reachable`, a
    library's header by a path, or a test folder's header beyond `test_folders`."""
    found = []
    for included, angled in includes(path):
        name = Path(included).name
        folder = Path(included).parts[0] if "/" in included else None
        if name not in owners:
            if folder in test_folders or folder is None or angled:
                continue
            found.append(f"{shown}: includes \"{included}\" of tests/{folder}/, "
                         "which it may not reach")
        elif "/" in included:
            found.append(f"{shown}: includes \"{included}\" by a path; name the header alone")
        elif not owners[name] & reachable:
            above = ", ".join(sorted(owners[name]))
            found.append(f"{shown}: includes {name} of {above}, which it may not reach")
    return found


def library_links(root):
    """Each library folder's links: the target it builds and what it links, by its
    pomutaro_add_library line and by any target_link_libraries or link_libraries line in
    that folder (whichever target that names)."""
    links = {}
    texts = {cmake.parent.name: COMMENT.sub("", cmake.read_text(encoding="utf-8"))
             for cmake in sorted(Path(root).glob("*/CMakeLists.txt"))}
    for folder, text in texts.items():
        for target, body in ADD_LIBRARY.findall(text):
            links[folder] = (target, set(LINKED.findall(body)))
    for folder, text in texts.items():
        for command, body in LINK_LIBRARIES.findall(text):
            words = body.split()
            if command == "target_link_libraries":
                words = words[1:]  # the target whose links these are
            linked = {word for word in words if word not in LINK_KEYWORDS | {OWN_OPTIONS}}
            links.setdefault(folder, (folder, set()))[1].update(linked)
    return links


def outside_reach(library, links):
    """Every outside library that `library` reaches through its links."""
    seen, reached, pending = set(), set(), [library]
    while pending:
        current = pending.pop()
        if current in seen or current not in links:
            continue
        seen.add(current)
        for linked in links[current][1]:
            if linked.startswith("pomutaro::"):
                pending.append(linked.removeprefix("pomutaro::"))
            else:
                reached.add(linked)
    return reached


def link_violations(root):
    """Lines that say which library links what its table does not allow."""
    links = library_links(root)
    found = []
    for folder, (target, linked) in sorted(links.items()):
        if target != folder:
            found.append(f"src/{folder}/ builds pomutaro::{target}: name the target as its folder")
        for item in sorted(linked):
            if item == f"pomutaro::{folder}":
                continue  # another target of the folder (a loadable module) built from it
            if item.startswith("pomutaro::"):
                if item.removeprefix("pomutaro::") not in ALLOWED.get(folder, set()):
                    found.append(f"src/{folder}/ links {item}, which it may not reach")
            elif item not in OUTSIDE.get(folder, set()):
                found.append(f"src/{folder}/ links {item}, which its table does not name")
        if folder in CORE_ONLY:
            granted = set(OUTSIDE[folder]).union(
                *(OUTSIDE[below] for below in ALLOWED[folder] if below in CORE_ONLY))
            beyond = sorted(outside_reach(folder, links) - {"Qt6::Core"} - granted)
            if beyond:
                found.append(f"src/{folder}/ reaches {', '.join(beyond)}: it links Qt Core only")
    return found


def violations(root):
    """Lines that say which file includes what it may not, or a folder nobody placed."""
    root = Path(root)
    owners = header_owners(root)
    found = []
    for folder in sorted(p.name for p in root.iterdir() if p.is_dir()):
        if folder not in ALLOWED:
            found.append(f"src/{folder}/ is no library of tests/layering.py: place it there")
    for header, folders in sorted(owners.items()):
        if len(folders) > 1:
            found.append(f"{header} is in several libraries: {', '.join(sorted(folders))}")
    for path in sources(root):
        if path.parent == root:
            continue
        library = path.relative_to(root).parts[0]
        reachable = {library} | ALLOWED.get(library, set())
        found += include_violations(path, path.relative_to(root), reachable, owners)
    return found + link_violations(root)


def test_violations(tests_root, src_root):
    """The same for tests/: each folder reaches what its library reaches."""
    tests_root = Path(tests_root)
    owners = header_owners(Path(src_root))
    found = []
    for folder in sorted(p.name for p in tests_root.iterdir() if p.is_dir()):
        if folder not in ALLOWED and folder not in WHOLE_PROGRAM_TESTS | {TEST_SUPPORT}:
            found.append(f"tests/{folder}/ is no library of tests/layering.py: place it there")
    for path in sources(tests_root):
        if path.parent == tests_root:
            continue
        folder = path.relative_to(tests_root).parts[0]
        if folder in WHOLE_PROGRAM_TESTS:
            reachable = set(ALLOWED)
            test_folders = {folder, TEST_SUPPORT} | set(ALLOWED)
        elif folder == TEST_SUPPORT:
            reachable, test_folders = set(), {TEST_SUPPORT}
        else:
            reachable = {folder} | ALLOWED.get(folder, set())
            test_folders = {TEST_SUPPORT} | reachable
        found += include_violations(path, Path("tests") / path.relative_to(tests_root),
                                    reachable, owners, test_folders)
    return found


def default_roots():
    src = Path(os.environ.get("POMUTARO_SOURCE", str(Path(__file__).parent.parent / "src")))
    return src, src.parent / "tests"


class Layering(unittest.TestCase):
    def test_the_program_keeps_its_order(self):
        src, tests = default_roots()
        self.assertEqual(violations(src), [])
        self.assertEqual(test_violations(tests, src), [])

    @staticmethod
    def make_tree(root):
        for header in ["window/form1.h", "slotstore/slotstore.h", "platform/platform.h",
                       "files/wholefile.h", "copychannel/copyserver.h", "posix/posix.h"]:
            (root / header).parent.mkdir(parents=True, exist_ok=True)
            (root / header).write_text("#pragma once\n", encoding="utf-8")

    def test_an_include_that_goes_the_wrong_way_is_found(self):
        cases = [
            # (file, its includes, what the check says)
            ("slotstore/slotstore.cpp", '#include "form1.h"\n', "may not reach"),
            ("slotstore/slotstore.cpp", "#include <form1.h>\n", "may not reach"),
            ("copychannel/copyserver.cpp", '#include "form1.h"\n', "may not reach"),
            ("copychannel/copyserver.cpp", '#include "slotstore.h"\n', "may not reach"),
            ("files/wholefile.cpp", '#include "slotstore.h"\n', "may not reach"),
            ("files/wholefile.cpp", '#include "window/form1.h"\n', "by a path"),
            ("posix/posix.cpp", '#include "platform.h"\n', "may not reach"),
        ]
        for file, text, said in cases:
            with self.subTest(file=file, text=text), tempfile.TemporaryDirectory() as tmp:
                root = Path(tmp)
                self.make_tree(root)
                (root / file).write_text(text, encoding="utf-8")
                found = violations(root)
                self.assertEqual(len(found), 1, found)
                self.assertIn(said, found[0])

    def test_a_test_that_reaches_too_far_is_found(self):
        cases = [
            # (test file, its includes, what the check says; None: allowed)
            ("support/test_support.h", '#include "slotstore.h"\n', "may not reach"),
            ("files/test_wholefile.cpp", '#include "slotstore.h"\n', "may not reach"),
            ("files/test_wholefile.cpp", '#include "slotstore/helper.h"\n', "tests/slotstore/"),
            ("window/test_form1.cpp", '#include "slotstore/helper.h"\n', None),
            ("window/test_form1.cpp", '#include "support/test_support.h"\n', None),
            ("faults/test_crash.cpp", '#include "form1.h"\n', None),
            ("newthing/test_x.cpp", "", "no library"),
        ]
        for file, text, said in cases:
            with self.subTest(file=file, text=text), tempfile.TemporaryDirectory() as tmp:
                src, tests = Path(tmp) / "src", Path(tmp) / "tests"
                self.make_tree(src)
                (tests / file).parent.mkdir(parents=True, exist_ok=True)
                (tests / file).write_text(text, encoding="utf-8")
                found = test_violations(tests, src)
                if said is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(said, found[0])

    def test_a_link_that_goes_the_wrong_way_is_found(self):
        cases = [
            # (folder, its link line, what the check says)
            ("slotstore", "PUBLIC Qt6::Core pomutaro::common", "may not reach"),
            ("slotstore", "PUBLIC Qt6::Widgets", "does not name"),
            ("slotstore", "PUBLIC Qt6::Core pomutaro::files", "links Qt Core only"),
            ("copychannel", "PRIVATE pomutaro::slotstore", "may not reach"),
            # The paste key's display servers belong to displayserver, the GUI to main.cpp.
            ("copychannel", "PRIVATE PkgConfig::XCB_XTEST", "does not name"),
            ("app", "PUBLIC Qt6::Gui", "does not name"),
            ("app", "PRIVATE pomutaro::platform", "may not reach"),
            # A link line of CMake's own in the folder, after an allowed library line.
            ("slotstore", "PUBLIC Qt6::Core)\ntarget_link_libraries(pomutaro_slotstore PRIVATE"
             " pomutaro::common", "may not reach"),
            ("slotstore", "PUBLIC Qt6::Core)\ntarget_link_libraries(pomutaro_slotstore PUBLIC"
             " Qt6::Widgets", "does not name"),
            ("slotstore", "PUBLIC Qt6::Core)\ntarget_link_libraries(pomutaro_slotstore PRIVATE"
             " gtk-3", "does not name"),
            ("copychannel", "PUBLIC Qt6::Core)\nlink_libraries(Qt6::Gui", "does not name"),
        ]
        for folder, line, said in cases:
            with self.subTest(folder=folder, line=line), tempfile.TemporaryDirectory() as tmp:
                root = Path(tmp)
                (root / "files").mkdir()
                # A files layer that has picked up a widget library: what links it no
                # longer links Qt Core alone.
                files_line = "PUBLIC Qt6::Widgets" if "files" in line else "PUBLIC Qt6::Core"
                (root / "files/CMakeLists.txt").write_text(
                    f"pomutaro_add_library(files SOURCES a.cpp {files_line})\n", encoding="utf-8")
                (root / folder).mkdir(exist_ok=True)
                (root / folder / "CMakeLists.txt").write_text(
                    f"pomutaro_add_library({folder} SOURCES a.cpp\n    {line})\n", encoding="utf-8")
                found = [f for f in link_violations(root) if not f.startswith("src/files/")]
                self.assertTrue(found and all(f.startswith(f"src/{folder}/") for f in found))
                self.assertTrue(any(said in f for f in found), found)

    def test_a_folder_that_no_one_placed_is_found(self):
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "newthing").mkdir()
            self.assertEqual(len(violations(tmp)), 1)


if __name__ == "__main__":
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else default_roots()[0]
    problems = violations(src) + test_violations(src.parent / "tests", src)
    print("\n".join(problems) or "The libraries keep their order.")
    sys.exit(1 if problems else 0)
