#!/usr/bin/env python3
"""Every page the installed documentation points a reader at is there.

Reads each Markdown file under the installed documentation folder and checks
its links:
- Markdown links and images, ``[text](target)``, relative to the page (web
  addresses and anchors are left alone);
- documents named by their path in backticks, a ``.md`` file or a file under
  ``examples/`` (the docs name them as seen from the project's top folder,
  which is how they are installed), relative to that folder.
Paths into the rest of the source tree (``bench/run.sh``, ``tests/...``,
``src/...``) say where things live in a checkout and are not documents; words
in capitals stand for a folder of the reader's (``BUILD_DIR/...``).

usage: check_installed_docs.py DOC_FOLDER
Exit status 0, or 1 listing every link that does not resolve.
"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
NAMED = re.compile(r"`((?:[A-Za-z0-9_.-]+/)*[A-Za-z0-9_.-]+)`")


def named_document(path):
    if re.search(r"(^|/)[A-Z][A-Z0-9_]+/", path):  # BUILD_DIR/bench/bench-table.md
        return False
    return path.endswith(".md") or (path.startswith("examples/") and "." in path.rsplit("/", 1)[-1])


def broken_links(root):
    for page in sorted(root.rglob("*.md")):
        text = page.read_text(errors="replace")
        # Code blocks show commands and output, not links.
        text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
        for number, line in enumerate(text.splitlines(), 1):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target) or target.startswith("#"):
                    continue
                if not (page.parent / target.split("#")[0]).exists():
                    yield page, number, target
            for path in NAMED.findall(line):
                if named_document(path) and not (root / path).exists():
                    yield page, number, path


def main():
    root = pathlib.Path(sys.argv[1])
    if not (root / "README.md").is_file():
        sys.exit(f"{root}: no README.md: not the installed documentation")
    broken = list(broken_links(root))
    for page, number, target in broken:
        print(f"{page.relative_to(root)}:{number}: {target} is not among the installed documents")
    pages = len(list(root.rglob("*.md")))
    print(f"{pages} pages, {len(broken)} links that do not resolve")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
