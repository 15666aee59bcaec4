#!/usr/bin/python3
"""Checks the client plug-in's includes against the order of its areas.

The order is the numbered list under "Order of areas" in README.md: an area
may include its own headers and those of the areas listed before it. Every
#include "..." in an area's sources (its folder, not its tests/) that names a
header of an area listed after it is reported, and the check fails.

    check_area_includes.py CLIENT_FOLDER   checks the client plug-in
    check_area_includes.py --self-test     checks the checker on a small tree
"""
import os
import re
import sys
import tempfile

ORDER_LINE = re.compile(r"^[0-9]+\. `([a-z]+)/`")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")


def read_order(root):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        return [m.group(1) for m in map(ORDER_LINE.match, f) if m]


def check(root):
    """Returns the list of problems (empty when every include is allowed)."""
    order = read_order(root)
    if not order:
        return ["README.md lists no areas"]
    rank = {area: i for i, area in enumerate(order)}
    owner = {}  # header file name -> area
    problems = []
    sources = []
    for area in order:
        folder = os.path.join(root, area)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or not name.endswith(SOURCE_SUFFIXES):
                continue
            sources.append((area, path))
            if name.endswith((".h", ".hpp")):
                if name in owner:
                    problems.append("%s: header name also in %s/" % (os.path.relpath(path, root), owner[name]))
                owner[name] = area
    for area, path in sources:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            header = os.path.basename(m.group(1))
            target = owner.get(header)
            if target is not None and rank[target] > rank[area]:
                line = text.count("\n", 0, m.start()) + 1
                problems.append("%s:%d: %s/ includes \"%s\" of %s/, which comes after it"
                                % (os.path.relpath(path, root), line, area, m.group(1), target))
    return problems


def self_test():
    """The checker passes a tree that keeps the order and fails one that
    includes upward, naming the file and line."""
    with tempfile.TemporaryDirectory() as root:
        def write(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        write("README.md", "# x\n\n1. `low/` — below\n2. `high/` — above\n3. `top/` — the plug-in\n")
        write("low/Low.h", "#pragma once\n#include <QString>\n")
        write("high/High.h", '#pragma once\n#include "Low.h"\n')
        write("top/Top.cpp", '#include "High.h"\n#include "Low.h"\n')
        write("low/tests/test_low.cpp", '#include "Top.h"\n')  # tests are no area
        write("top/Top.h", "#pragma once\n")
        if check(root):
            print("self-test: a tree in order was refused: %s" % check(root))
            return 1
        write("low/Low.cpp", '#include "Low.h"\n\n#include "High.h"\n')
        problems = check(root)
        if len(problems) != 1 or not problems[0].startswith("low/Low.cpp:3: low/ includes \"High.h\" of high/"):
            print("self-test: the upward include was not reported as expected: %s" % problems)
            return 1
        print("self-test passed")
        return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    if problems:
        print("%d include(s) against the order of areas in README.md" % len(problems))
        return 1
    print("every include follows the order of areas: %s" % ", ".join(read_order(argv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
