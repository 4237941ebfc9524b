#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

Each folder of src/ has a rank; a file may include headers of its own folder and of folders of
a lower rank only. The window shell (platform/shell) is for the application layer alone.
Usage: check_layers.py <src folder>
"""
import os
import re
import sys

RANKS = {
    "util": 0,
    "fontfile": 0,  # the font-file readers stand alone: they include none of our other folders
    "core": 1,
    "platform": 2,
    # platform/shell: 3 (see rank)
    "db": 4,
    "library": 5,
    "kit": 6, "docscan": 6, "apply": 6, "health": 6, "team": 6, "migrate": 6, "autoactivate": 6,
    "similar": 6, "webfonts": 6,
    "settings": 7, "watcher": 7, "google": 7,
    "sources": 8, "updater": 8,
    "commands": 9, "mcp": 9,
    "app": 10,
}
SHELL = "platform/shell"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The system's font stack is the font manager's business: only platform/ (not the shell) may
# include it, and only that layer links it.
FONT_STACK = re.compile(r'^\s*#\s*include\s+[<"](fontconfig/[^>"]+|ft2build\.h|freetype/[^>"]+)[>"]')


def folder_of(rel):
    parts = rel.split("/")
    if rel.startswith(SHELL + "/"):
        return SHELL
    return parts[0] if len(parts) > 1 else ""


def rank(folder):
    # The shell sits on the platform layer's services; nothing but app/ sits on the shell.
    return 3 if folder == SHELL else RANKS.get(folder)


def main():
    src = sys.argv[1]
    problems = []
    for base, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(base, name)
            rel = os.path.relpath(path, src)
            here = folder_of(rel)
            if rank(here) is None:
                problems.append(f"{rel}: folder {here!r} has no layer (add it to {__file__})")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    font = FONT_STACK.match(line)
                    if font and here != "platform":
                        problems.append(f"{rel}:{number}: includes {font.group(1)}; only platform/ may use fontconfig and FreeType")
                    m = INCLUDE.match(line)
                    if not m or not os.path.exists(os.path.join(src, m.group(1))):
                        continue
                    there = folder_of(m.group(1))
                    if there == here:
                        continue
                    if there == SHELL and here != "app":
                        problems.append(f"{rel}:{number}: includes the window shell ({m.group(1)}); only app/ may")
                    elif rank(there) is None or rank(there) >= rank(here):
                        problems.append(f"{rel}:{number}: {here}/ may not include {m.group(1)} (a layer above or beside it)")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
