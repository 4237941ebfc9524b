#!/usr/bin/python3
"""Writes a copy of a font under another name, for flows that need a family no system folder
has (a web catalogue's family, a font a design document asks for).

Usage: /usr/bin/python3 rename-font.py IN OUT FAMILY POSTSCRIPT-NAME [STYLE]
Every family, style, full and PostScript name record of IN is replaced (typographic names are
dropped, so the family is FAMILY everywhere).
"""
import sys

from fontTools.ttLib import TTFont


def main():
    src, out, family, ps_name = sys.argv[1:5]
    style = sys.argv[5] if len(sys.argv) > 5 else "Regular"
    font = TTFont(src)
    names = font["name"]
    names.names = [n for n in names.names if n.nameID not in (1, 2, 3, 4, 6, 16, 17)]
    for name_id, text in ((1, family), (2, style), (3, ps_name), (4, f"{family} {style}"), (6, ps_name)):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)
    font.save(out)


if __name__ == "__main__":
    main()
