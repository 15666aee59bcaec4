#!/usr/bin/python3
"""Checks that every README of the tree names only things that exist.

Every README.md under the root (outside build trees and hidden folders) is
read; two kinds of reference must exist:
- a relative link, [text](target) (an anchor after '#' is left out;
  addresses with a scheme and links to anchors only are not checked);
- a file path in backticks: a word of letters, digits and "._-/" with at least
  one '/', whose first part (after leading "./" and "../") is a file or folder
  beside the README or at the root (so that `text/html` or `12/34` are not
  taken for paths). It must exist beside the README or at the root. Words with placeholders or patterns
  (<, *, ?, {, $) and paths into a build tree (build/, bin/) are not paths of
  the tree.

With --self-test the checker runs on a small tree of its own: a README whose
links and paths exist passes, and one with a broken link, a missing path or a
missing link target fails.
"""

import os
import re
import sys
import tempfile

SKIPPED_DIRS = {"build", ".git", "node_modules", "__pycache__"}
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`([^`\n]+)`")
PATH_WORD = re.compile(r"^[A-Za-z0-9_.\-/]+$")
BUILD_TREES = ("build/", "bin/", "build-", "/")


def readmes(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith(".")
                         and not d.startswith("build"))
        for name in sorted(files):
            if name == "README.md":
                yield os.path.join(folder, name)


def strip_fences(text):
    """The text with fenced code blocks blanked (line numbers kept)."""
    out, fenced = [], False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            out.append("")
            continue
        out.append("" if fenced else line)
    return out


def names_tree_path(root, here, word):
    """Whether the word's first part (after leading "./" and "../") is a file
    or folder of the tree, seen from the README's folder or from the root."""
    parts = word.split("/")
    for base in (here, root):
        at, rest = base, list(parts)
        while rest and rest[0] in (".", ".."):
            at = os.path.normpath(os.path.join(at, rest.pop(0)))
        if rest and rest[0] and os.path.commonpath([root, at]) == root and os.path.exists(os.path.join(at, rest[0])):
            return True
    return False


def check_file(root, readme):
    problems = []
    here = os.path.dirname(readme)
    shown = os.path.relpath(readme, root)
    with open(readme, encoding="utf-8") as f:
        lines = strip_fences(f.read())
    for number, line in enumerate(lines, 1):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.\-]*:", target) or target.startswith("#"):
                continue
            path = target.split("#", 1)[0]
            if path and not os.path.exists(os.path.join(here, path)):
                problems.append("%s:%d: link to a missing file: %s" % (shown, number, target))
        # Links were checked; their text may hold code spans too.
        for word in CODE_SPAN.findall(line):
            word = word.strip()
            if "/" not in word or not PATH_WORD.match(word) or "//" in word:
                continue
            if word.startswith(BUILD_TREES):
                continue
            if not names_tree_path(root, here, word):
                continue
            if not any(os.path.exists(os.path.join(base, word)) for base in (here, root)):
                problems.append("%s:%d: names a missing path: %s" % (shown, number, word))
    return problems


def check(root):
    problems = []
    for readme in readmes(root):
        problems += check_file(root, readme)
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)

        write("host/net/Reader.cpp", "")
        write("host/README.md", "# host\n\n[net](net/Reader.cpp), `net/Reader.cpp`, `host/net/`\n")
        good = ("# x\n\n[host](host/README.md#part), [web](https://example.org/a), [top](#x)\n"
                "`host/net/Reader.cpp`, `text/html`, `build/bin/x`, `<area>/README.md`, `./README.md`, `../a.png`\n"
                "```\nnot/a/path/at/all\n```\n")
        write("README.md", good)
        found = check(root)
        if found:
            print("a tree whose links and paths exist was refused:", found)
            return 1
        cases = {
            "broken link": "[gone](host/nothere/README.md)\n",
            "missing path": "see `host/net/Writer.cpp`\n",
            "missing path after ./": "see `./host/Writer.cpp`\n",
            "missing link target beside": "[x](net/README.md)\n",
        }
        for name, text in cases.items():
            write("README.md", good + text)
            found = check(root)
            if len(found) != 1:
                print("%s: expected one problem, found %r" % (name, found))
                return 1
        print("self-test passed")
        return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print("%d reference(s) in READMEs to files that do not exist" % len(problems))
        return 1
    print("every link and path of the READMEs exists")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
