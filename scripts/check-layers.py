#!/usr/bin/env python3
"""The include graph of the product code: a module may include only modules below it.

Order, lowest first: types, then diag and sim (peers), service, tracker, ui, app. Nothing is
exempt: a value shared between threads lives with the module that writes it, and modules above
read it from there.

    scripts/check-layers.py [ROOT]     lists each upward include; exits 1 when there is one
    scripts/check-layers.py --self-test
"""
import os
import re
import sys
import tempfile

RANK = {"types": 0, "diag": 1, "sim": 1, "service": 2, "tracker": 3, "ui": 4, "app": 5}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def UpwardIncludes(root):
    """(file, line number, included path) for each include of a module above the file's own."""
    found = []
    for module in sorted(RANK):
        folder = os.path.join(root, module)
        if not os.path.isdir(folder):
            continue
        for dirpath, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = match.group(1)
                        target = included.split("/", 1)[0]
                        if "/" not in included or target not in RANK:
                            continue
                        if RANK[target] > RANK[module]:
                            found.append((os.path.relpath(path, root), number, included))
    return found


def Check(root):
    found = UpwardIncludes(root)
    for path, number, included in found:
        print(f"{path}:{number}: includes {included}, a module above {path.split('/', 1)[0]}/")
    if found:
        print(f"{len(found)} upward include(s); order, lowest first: types -> diag, sim -> service -> "
              "tracker -> ui -> app")
        return 1
    print("include graph: no module includes a module above it")
    return 0


def SelfTest():
    """The checker flags an upward include and passes the allowed ones."""
    files = {
        "sim/a.cpp": '#include "diag/log.h"\n#include "sim/a.h"\n#include <vector>\n',
        "service/b.cpp": '#include "types/guarded_value.h"\n#include "sim/a.h"\n',
        "service/g.cpp": '#include "app/main_window.h"\n',
        "tracker/c.h": '  #  include "ui/screens.h"\n',
        "ui/d.cpp": '#include "types/guarded_value.h"\n#include "tracker/worker.h"\n',
        "diag/e.cpp": '#include "app/main_window.h"\n',
        "tests/f.cpp": '#include "app/main_window.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        got = UpwardIncludes(root)
    want = [("diag/e.cpp", 1, "app/main_window.h"), ("service/g.cpp", 1, "app/main_window.h"),
            ("tracker/c.h", 1, "ui/screens.h")]
    if got != want:
        print(f"self-test failed: flagged {got}, expected {want}")
        return 1
    print("self-test passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return SelfTest()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    return Check(os.path.abspath(root))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
