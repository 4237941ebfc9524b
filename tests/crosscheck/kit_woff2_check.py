#!/usr/bin/python3
"""Opens every WOFF2 file of a web-font kit with fontTools and checks its character map against
the source face: the source's map cut to the kit's code point set (or the whole map when the kit
is not subset).

  kit_woff2_check.py MANIFEST

MANIFEST is a JSON array of {"woff2": path, "source": path, "index": face index,
"codepoints": [..] or null}. Prints one line per problem; exits 1 on any, 77 when fontTools or
its Brotli module is missing."""
import json
import sys

try:
    from fontTools.ttLib import TTFont
    import brotli  # noqa: F401  (fontTools needs it for WOFF2)
except ImportError as e:
    print("skipped: %s" % e)
    sys.exit(77)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    problems = []
    for item in manifest:
        font = TTFont(item["woff2"])
        if font.flavor != "woff2":
            problems.append("%s: flavor %r" % (item["woff2"], font.flavor))
        got = set(font.getBestCmap() or {})
        source = TTFont(item["source"], fontNumber=item["index"])
        want = set(source.getBestCmap() or {})
        if item["codepoints"] is not None:
            want &= set(item["codepoints"])
        if got != want:
            problems.append("%s: cmap differs: missing %s, extra %s" % (
                item["woff2"], sorted(want - got)[:20], sorted(got - want)[:20]))
        # Every table must decode.
        for tag in font.keys():
            if tag != "GlyphOrder":
                font[tag]
    for p in problems:
        print(p)
    print("checked %d files" % len(manifest))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
