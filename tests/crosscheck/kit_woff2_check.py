#!/usr/bin/python3
"""Opens every WOFF2 file of a web-font kit with fontTools and checks its character map against
the source face: the source's map cut to the kit's code point set (or the whole map when the kit
is not subset).

  kit_woff2_check.py MANIFEST

MANIFEST is a JSON array of {"woff2": path, "source": path, "index": face index,
"codepoints": [..] or null}, with "collection" (path) and "member" (face index) when the source
is a face cut out of a collection: its tables must equal the member's, byte for byte. Prints one line per problem; exits 1 on any, 77 when fontTools or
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
        if "collection" in item:
            member = TTFont(item["collection"], fontNumber=item["member"], lazy=True)
            cut = TTFont(item["source"], lazy=True)
            if sorted(member.reader.keys()) != sorted(cut.reader.keys()):
                problems.append("%s: tables %s, collection member %s" % (
                    item["source"], sorted(cut.reader.keys()), sorted(member.reader.keys())))
            for tag in member.reader.keys():
                if tag in cut.reader and member.reader[tag] != cut.reader[tag]:
                    problems.append("%s: table %s differs from the collection member's" % (item["source"], tag))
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
