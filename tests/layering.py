"""The libraries of src/ and the order between them: a library includes only its own
headers and those of the libraries below it that it names here.

Run by ctest as `python3 -m unittest layering` with POMUTARO_SOURCE set to src/; run as a
script with that folder as its argument, it prints every include that goes the wrong way.
"""

import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

# Each library folder of src/ and the libraries it may include, lowest first. The files
# directly in src/ (main.cpp) put the program together and may include any library.
ALLOWED = {
    "posix": set(),
    "platform": {"posix"},
    "common": {"posix", "platform"},
    "slotstore": {"common", "posix"},
    "slotedit": set(),
    "copychannel": {"slotstore", "common", "posix"},
    "window": {"slotstore", "slotedit", "common", "platform", "posix"},
    "app": {"copychannel", "slotstore", "common", "posix"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".cpp"}


def sources(root):
    return sorted(p for p in root.rglob("*") if p.suffix in SOURCE_SUFFIXES)


def header_owners(root):
    """Each header's name, mapped to the library folders that hold a header of that name."""
    owners = {}
    for path in sources(root):
        if path.suffix == ".h" and path.parent != root:
            owners.setdefault(path.name, set()).add(path.relative_to(root).parts[0])
    return owners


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
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            name = Path(included).name
            if "/" in included:
                found.append(f"{path.relative_to(root)}: includes \"{included}\" by a path; "
                             "name the header alone")
            elif name in owners and not owners[name] & reachable:
                above = ", ".join(sorted(owners[name]))
                found.append(f"{path.relative_to(root)}: includes {name} of {above}, "
                             f"which {library} may not reach")
    return found


class Layering(unittest.TestCase):
    def test_the_program_keeps_its_order(self):
        root = os.environ.get("POMUTARO_SOURCE", str(Path(__file__).parent.parent / "src"))
        self.assertEqual(violations(root), [])

    def test_an_include_that_goes_the_wrong_way_is_found(self):
        cases = [
            # (file, its includes, what the check says)
            ("slotstore/slotstore.cpp", '#include "form1.h"\n', "may not reach"),
            ("copychannel/copyserver.cpp", '#include "form1.h"\n', "may not reach"),
            ("common/wholefile.cpp", '#include "slotstore.h"\n', "may not reach"),
            ("common/wholefile.cpp", '#include "window/form1.h"\n', "by a path"),
            ("posix/posix.cpp", '#include "platform.h"\n', "may not reach"),
        ]
        for file, text, said in cases:
            with self.subTest(file=file, text=text), tempfile.TemporaryDirectory() as tmp:
                root = Path(tmp)
                for header in ["window/form1.h", "slotstore/slotstore.h", "platform/platform.h",
                               "common/wholefile.h", "copychannel/copyserver.h",
                               "posix/posix.h"]:
                    (root / header).parent.mkdir(parents=True, exist_ok=True)
                    (root / header).write_text("#pragma once\n", encoding="utf-8")
                (root / file).write_text(text, encoding="utf-8")
                found = violations(root)
                self.assertEqual(len(found), 1, found)
                self.assertIn(said, found[0])

    def test_a_folder_that_no_one_placed_is_found(self):
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "newthing").mkdir()
            self.assertEqual(len(violations(tmp)), 1)


if __name__ == "__main__":
    problems = violations(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "src")
    print("\n".join(problems) or "The libraries keep their order.")
    sys.exit(1 if problems else 0)
