#!/usr/bin/python3
"""Writes COUNT small families of fonts into OUT (one font each, or FACES fonts spread over
them), for flows and benchmarks that need a large library without committing thousands of files.

A few installed fonts are cut down to Basic Latin once (fontTools' subsetter) and given a
placeholder family name; every copy then only has that placeholder overwritten in place with a
name of the same length, and the name table's and the whole font's checksums are recomputed.
Thousands of fonts take a few seconds.

Usage: /usr/bin/python3 make-families.py OUT COUNT [--first N] [--faces FACES] [--licences]
Names are "<Word> <Word> NNNN" (16 characters), numbered from N (default 0; at most 20,000
families in all), so runs with ranges apart never share a family name. With --faces, the
first families get one style more than the others ("Regular", "Oblique", "Compact", ...; at
most seven a family), so FACES fonts are written in all. With --licences every font embeds a
licence text (name 13) of a length real fonts carry, from a one-line notice to a whole licence,
varied by template, so that a library of many of them is the size of a real one.
"""
import argparse
import io
import os
import struct
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

TEMPLATES = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf",
    "/usr/share/fonts/opentype/urw-base35/URWGothic-Book.otf",
    "/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
]
WORDS_A = ["Amber", "Birch", "Cedar", "Delta", "Ember", "Flint", "Gleam", "Haven",
           "Ivory", "Jewel", "Koala", "Lunar", "Maple", "Noble", "Ocean", "Prism"]
WORDS_B = ["Grove", "Serif", "Slate", "Brook", "Crest", "Dunes", "Fable", "Quill"]
NAME_LEN = 16
FAMILY_MARK = "Q" * NAME_LEN  # family placeholder in the template's name table
PS_MARK = "P" * NAME_LEN  # PostScript name placeholder (no spaces allowed there)
STYLE_MARK = "S" * 7  # style placeholder; every style name has its length
STYLES = ["Regular", "Oblique", "Compact", "Rounded", "Outline", "Stencil", "Display"]


def name_of(n: int) -> str:
    """Family number n (0 to 19999) as "<Word> <Word> NNNN", always 16 characters."""
    assert 0 <= n < 20000, n
    # Eight numbers in a row share their words, so neighbours in the list (sorted by name)
    # come from different templates. Numbers 10000 apart share their digits but never their
    # first word (10000 / 8 is 2 more than a multiple of 16).
    a = WORDS_A[(n // 8) % len(WORDS_A)]
    b = WORDS_B[(n // (8 * len(WORDS_A))) % len(WORDS_B)]
    return f"{a} {b} {n % 10000:04d}"


PERMISSION = ("Permission is hereby granted, free of charge, to any person obtaining a copy of the Font "
              "Software, to use, study, copy, merge, embed, modify, redistribute, and sell modified and "
              "unmodified copies of the Font Software, subject to the following conditions. ")
CONDITION = ("Neither the Font Software nor any of its individual components, in Original or Modified "
             "Versions, may be sold by itself. ")
DISCLAIMER = ("THE FONT SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
              "INCLUDING BUT NOT LIMITED TO ANY WARRANTIES OF MERCHANTABILITY OR FITNESS FOR A PURPOSE. ")
EULA = ("This End User License Agreement is a legal agreement between you and the Foundry for the font "
        "software accompanying it. The Licensee may install and use the Font Software on up to five "
        "computers at a single location. ")
NOTICE = ("This Font Software is licensed under the SIL Open Font License, Version 1.1. This license is "
          "available with a FAQ at: https://openfontlicense.org")


def licence_text(template: int) -> str:
    """The licence text of a template: lengths as real fonts embed them, about 1.4 KB on average
    over eight templates (the whole open font licence is about 4.4 KB)."""
    kind = template % 8
    if kind in (0, 3, 6):
        return NOTICE
    if kind in (1, 7):
        text = "Copyright (c) the Authors, with Reserved Font Name. " + NOTICE + ". "
        length = 4400 if kind == 1 else 3200
        parts = [PERMISSION, CONDITION, DISCLAIMER]
    elif kind == 2:
        text = "Licensed under the Apache License, Version 2.0. "
        length = 560
        parts = [DISCLAIMER]
    else:  # 4, 5
        text = "End User License Agreement. "
        length = 1500 if kind == 4 else 1300
        parts = [EULA, DISCLAIMER]
    while len(text) < length:
        for part in parts:
            text += part
    return text[:length]


def checksum(data: bytes) -> int:
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(f">{len(data) // 4}I", data)) & 0xFFFFFFFF


def make_template(path: str, licence: str = "") -> bytes:
    opts = subset.Options()
    opts.hinting = False
    opts.layout_features = []
    opts.name_IDs = [0, 1, 2, 3, 4, 5, 6]
    opts.name_languages = [0x409]
    opts.notdef_outline = True
    opts.drop_tables += ["FFTM"]
    font = TTFont(path)
    sub = subset.Subsetter(opts)
    sub.populate(unicodes=range(0x20, 0x7F))
    sub.subset(font)
    name = font["name"]
    for rec in list(name.names):
        if rec.platformID != 3:
            name.names.remove(rec)
    name.setName(FAMILY_MARK, 1, 3, 1, 0x409)
    name.setName(STYLE_MARK, 2, 3, 1, 0x409)
    name.setName(FAMILY_MARK + " " + STYLE_MARK, 3, 3, 1, 0x409)
    name.setName(FAMILY_MARK + " " + STYLE_MARK, 4, 3, 1, 0x409)
    name.setName(PS_MARK + "-" + STYLE_MARK, 6, 3, 1, 0x409)
    if licence:
        name.setName(licence, 13, 3, 1, 0x409)
    # Keep every template upright and regular, so each generated family is one plain style.
    font["OS/2"].fsSelection = 0x40
    font["OS/2"].usWeightClass = 400
    font["head"].macStyle = 0
    if "post" in font:
        font["post"].italicAngle = 0
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


class Patcher:
    """Rewrites the placeholders of one template and fixes the checksums."""

    def __init__(self, data: bytes):
        self.data = bytearray(data)
        num = struct.unpack(">H", data[4:6])[0]
        self.tables = {}
        for i in range(num):
            tag, _, off, length = struct.unpack(">4sIII", data[12 + 16 * i: 28 + 16 * i])
            self.tables[tag] = (12 + 16 * i, off, length)
        _, off, length = self.tables[b"name"]
        name = bytes(data[off: off + length])
        self.spots = {FAMILY_MARK: [], PS_MARK: [], STYLE_MARK: []}
        for mark, spots in self.spots.items():
            needle = mark.encode("utf-16-be")
            at = name.find(needle)
            while at >= 0:
                spots.append(off + at)
                at = name.find(needle, at + len(needle))
            if not spots:
                raise SystemExit(f"placeholder {mark} not found in the name table")

    def font(self, family: str, style: str = STYLES[0]) -> bytes:
        d = self.data
        texts = {FAMILY_MARK: family, PS_MARK: family.replace(" ", "-"), STYLE_MARK: style}
        for mark, spots in self.spots.items():
            for spot in spots:
                d[spot: spot + 2 * len(mark)] = texts[mark].encode("utf-16-be")
        entry, off, length = self.tables[b"name"]
        struct.pack_into(">I", d, entry + 4, checksum(bytes(d[off: off + length])))
        _, hoff, _ = self.tables[b"head"]
        struct.pack_into(">I", d, hoff + 8, 0)
        struct.pack_into(">I", d, hoff + 8, (0xB1B0AFBA - checksum(bytes(d))) & 0xFFFFFFFF)
        return bytes(d)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("count", type=int)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--faces", type=int, default=None)
    ap.add_argument("--licences", action="store_true")
    args = ap.parse_args()
    faces = args.count if args.faces is None else args.faces
    if args.count <= 0 or not args.count <= faces <= args.count * len(STYLES):
        print(f"--faces must be between COUNT and {len(STYLES)} times COUNT", file=sys.stderr)
        return 1
    templates = [t for t in TEMPLATES if os.path.isfile(t)]
    if not templates:
        print("no template font installed (fonts-dejavu-core, fonts-urw-base35)", file=sys.stderr)
        return 1
    patchers = [(Patcher(make_template(t, licence_text(i) if args.licences else "")),
                 ".otf" if t.endswith(".otf") else ".ttf") for i, t in enumerate(templates)]
    os.makedirs(args.out, exist_ok=True)
    for i in range(args.count):
        n = args.first + i
        patcher, ext = patchers[n % len(patchers)]
        family = name_of(n)
        styles = faces // args.count + (1 if i < faces % args.count else 0)
        for style in STYLES[:styles]:
            file = family.replace(" ", "-") + ("" if style == STYLES[0] else "-" + style) + ext
            with open(os.path.join(args.out, file), "wb") as f:
                f.write(patcher.font(family, style))
    return 0


if __name__ == "__main__":
    sys.exit(main())
