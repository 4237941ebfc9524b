#!/usr/bin/python3
"""Cross-checks the font reader (through tests/tools/font_probe) with fontTools and b3sum.

  fonttools_crosscheck.py faces   PROBE FONTDIR   names, weight, width, italic, glyph count,
                                                  code points, axes and feature tags of every
                                                  face of every font under FONTDIR
  fonttools_crosscheck.py extract PROBE FONTDIR   every member of every collection, cut out and
                                                  read back by both readers
  fonttools_crosscheck.py blake3  PROBE FONTDIR   BLAKE3 of the font files against b3sum
  fonttools_crosscheck.py vectors PROBE FONTDIR [PREFIX]
                                                  the feature vector of every face (of the files
                                                  whose names begin with PREFIX), bit for bit
                                                  against single-precision arithmetic here

Exits 77 (skipped) when fontTools or b3sum is missing. Where the two readers differ by design,
the rule is written next to the comparison."""
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
FONT_EXTENSIONS = (".ttf", ".otf", ".ttc", ".otc")


def font_files(root):
    out = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(FONT_EXTENSIONS):
                out.append(os.path.join(folder, name))
    return out


def probe_faces(probe, files):
    result = {}
    for start in range(0, len(files), 64):
        out = subprocess.run([probe, "faces"] + files[start:start + 64], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            rec = json.loads(line)
            result[rec["file"]] = rec
    return result


# --- What fontTools says ----------------------------------------------------------------------

def name_text(font, ids):
    """The record choice of the reader, on fontTools' decoded records: the first ID that has a
    record; in it en-US, else en, else an unidentified language, else the first record."""
    from fontTools.ttLib.tables._n_a_m_e import _MAC_LANGUAGES, _WINDOWS_LANGUAGES
    if "name" not in font:
        return ""
    for nid in ids:
        recs = [r for r in font["name"].names if r.nameID == nid]
        if not recs:
            continue

        def lang(r):
            if r.platformID == 3:
                # fontTools calls 0x0409 plain "en"; OpenType lists it as en-US.
                return "en-US" if r.langID == 0x409 else _WINDOWS_LANGUAGES.get(r.langID, "")
            if r.platformID == 1:
                return _MAC_LANGUAGES.get(r.langID, "")
            return ""
        chosen = (next((r for r in recs if lang(r) == "en-US"), None)
                  or next((r for r in recs if lang(r) == "en"), None)
                  or next((r for r in recs if lang(r) == ""), None) or recs[0])
        decodable = chosen.platformID == 0 or (chosen.platformID == 3 and chosen.platEncID in (0, 1, 10)) \
            or (chosen.platformID == 1 and chosen.platEncID == 0)
        if not decodable:
            return ""
        text = chosen.toUnicode(errors="replace")
        # Unicode White_Space (what str.strip() removes besides the ASCII separators 0x1C-0x1F,
        # which are not White_Space).
        ws = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007" \
             "\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
        return text.strip(ws)
    return ""


def feature_tags(font):
    tags = set()
    for t in ("GSUB", "GPOS"):
        if t in font:
            table = font[t].table
            if getattr(table, "FeatureList", None):
                for rec in table.FeatureList.FeatureRecord:
                    tags.add(rec.FeatureTag)
    return sorted(tags)


def codepoints(font):
    """Mapped code points of the preferred map, glyph 0 and U+FFFF of format 4 excluded;
    None when the reader would use the symbol (3,0) map or no map (fontTools' best map has no
    (3,0) choice)."""
    cmap = font["cmap"] if "cmap" in font else None
    if cmap is None:
        return None
    order = [(3, 10), (0, 6), (0, 4), (3, 1), (0, 3), (0, 2), (0, 1), (0, 0)]
    for plat, enc in order:
        for sub in cmap.tables:
            if (sub.platformID, sub.platEncID) == (plat, enc) and sub.format in (0, 4, 6, 10, 12, 13):
                notdef = font.getGlyphOrder()[0]
                return sum(1 for c, g in sub.cmap.items()
                           if g != notdef and c <= 0x10FFFF and not (sub.format == 4 and c == 0xFFFF))
    return None


def expected_face(font):
    face = {}
    family = name_text(font, [16, 1])
    style = name_text(font, [17, 2])
    face["family"] = family or "Untitled"
    face["style"] = style or "Regular"
    face["ps_name"] = name_text(font, [6]) or (family + "-" + style).replace(" ", "")
    face["full_name"] = name_text(font, [4])
    version = name_text(font, [5])
    while version.startswith("Version "):
        version = version[len("Version "):]
    face["version"] = version
    for key, nid in (("designer", 9), ("foundry", 8), ("license", 13), ("license_url", 14),
                     ("copyright", 0), ("description", 10)):
        face[key] = name_text(font, [nid])
    os2 = font["OS/2"] if "OS/2" in font else None
    widths = [50, 50, 63, 75, 88, 100, 113, 125, 150]
    if os2 is not None:
        face["weight"] = min(max(os2.usWeightClass, 1), 1000)
        face["width"] = widths[os2.usWidthClass] if os2.usWidthClass < 9 else 200
        face["italic"] = bool(os2.fsSelection & 0x201)
    elif "head" in font:
        face["weight"] = 700 if font["head"].macStyle & 1 else 400
        face["width"] = 100
        face["italic"] = bool(font["head"].macStyle & 2)
    face["glyphs"] = font["maxp"].numGlyphs if "maxp" in font else 0
    face["axes"] = [{"tag": a.axisTag, "min": a.minValue, "default": a.defaultValue,
                     "max": a.maxValue} for a in font["fvar"].axes] if "fvar" in font else []
    face["features"] = feature_tags(font)
    cps = codepoints(font)
    if cps is not None:
        face["codepoints"] = cps
    return face


def check_file(path):
    """fontTools' view of every face of a file, or an error text."""
    from fontTools.ttLib import TTCollection, TTFont
    try:
        with open(path, "rb") as f:
            head = f.read(4)
        if head == b"ttcf":
            fonts = TTCollection(path, lazy=True).fonts
        else:
            fonts = [TTFont(path, lazy=True)]
        return [expected_face(font) for font in fonts]
    except Exception as e:  # a file fontTools cannot read is reported, not compared
        return "fontTools cannot read it: %s" % e


def compare(path, ours, theirs):
    problems = []
    if isinstance(theirs, str):
        return [theirs] if "error" not in ours else []
    if "error" in ours:
        return ["we fail with %r" % ours["error"]]
    if len(ours["faces"]) != len(theirs):
        return ["%d faces, fontTools %d" % (len(ours["faces"]), len(theirs))]
    for k, (a, b) in enumerate(zip(ours["faces"], theirs)):
        for key, value in b.items():
            mine = a.get(key)
            if key == "axes":
                same = len(mine) == len(value) and all(
                    x["tag"] == y["tag"] and all(abs(x[f] - y[f]) < 1e-4 for f in ("min", "default", "max"))
                    for x, y in zip(mine, value))
            else:
                same = mine == value
            if not same:
                problems.append("face %d %s: ours %r, fontTools %r" % (k, key, mine, value))
    return problems


def run_faces(probe, root):
    files = font_files(root)
    ours = probe_faces(probe, files)
    failures = 0
    workers = max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ProcessPoolExecutor(workers) as pool:
        for path, theirs in zip(files, pool.map(check_file, files, chunksize=4)):
            for p in compare(path, ours[path], theirs):
                print("%s: %s" % (path, p))
                failures += 1
    print("%d files compared with fontTools, %d disagreements" % (len(files), failures))
    return 1 if failures else 0


def run_extract(probe, root):
    from fontTools.ttLib import TTCollection, TTFont
    collections = [f for f in font_files(root) if f.lower().endswith((".ttc", ".otc"))]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for n, path in enumerate(collections):
            members = TTCollection(path, lazy=True).fonts
            # Every member of the first collection; the first and last of the others (each
            # cut-out is a full copy of a large font, read again by fontTools).
            picked = range(len(members)) if n == 0 else sorted({0, len(members) - 1})
            cut = {}
            for i in picked:
                out = os.path.join(tmp, "face-%d.otf" % i)
                if subprocess.run([probe, "extract", path, str(i), out]).returncode != 0:
                    print("%s #%d: not cut out" % (path, i))
                    failures += 1
                    continue
                cut[i] = out
            # The cut-outs of one collection read back by one run of the probe.
            ours_all = probe_faces(probe, list(cut.values()))
            for i, out in cut.items():
                member = members[i]
                ours = ours_all[out]
                theirs = TTFont(out, lazy=True)
                want = (member["name"].getDebugName(1), member["name"].getDebugName(6))
                got_ft = (theirs["name"].getDebugName(1), theirs["name"].getDebugName(6))
                got_ours = (ours["faces"][0]["family"], ours["faces"][0]["ps_name"]) if "faces" in ours else None
                expect_ours = (name_text(member, [16, 1]), name_text(member, [6]))
                if got_ft != want or got_ours != expect_ours:
                    print("%s #%d: fontTools reads %r, we read %r, member %r" % (path, i, got_ft, got_ours, want))
                    failures += 1
                theirs.close()
                os.remove(out)
            print("%s: %d of %d members cut out" % (path, len(picked), len(members)))
    return 1 if failures else 0


def run_blake3(probe, root):
    if not shutil.which("b3sum"):
        print("b3sum is missing (Debian package b3sum): skipped")
        return SKIP
    files = font_files(root)[:40]
    with tempfile.TemporaryDirectory() as tmp:
        for size in (0, 1, 1023, 1024, 1025, 65536 + 7):
            p = os.path.join(tmp, "pattern-%d" % size)
            with open(p, "wb") as f:
                f.write(bytes(i % 251 for i in range(size)))
            files.append(p)
        ours = subprocess.run([probe, "blake3"] + files, check=True, capture_output=True, text=True).stdout
        theirs = subprocess.run(["b3sum", "--"] + files, check=True, capture_output=True, text=True).stdout
    if ours != theirs:
        print("BLAKE3 differs from b3sum:\n" + ours + "\n" + theirs)
        return 1
    print("%d files hash as b3sum does" % len(files))
    return 0


# --- Feature vectors ---------------------------------------------------------------------------
# Every operation is rounded to single precision right after it is done in double precision,
# which gives the single-precision result exactly for + - * / and sqrt.

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.pack("<f", x)


class SegmentCounter:
    """Counts the segments of an outline as drawn by a pen: each line, quadratic and cubic
    segment one, plus a closing line when a contour does not end at its start point."""

    def __init__(self, glyphset):
        from fontTools.pens.basePen import BasePen

        counter = self

        class Pen(BasePen):
            def _moveTo(self, pt):
                counter.start = pt

            def _lineTo(self, pt):
                counter.n += 1

            def _qCurveToOne(self, p1, p2):
                counter.n += 1

            def _curveToOne(self, p1, p2, p3):
                counter.n += 1

            def _closePath(self):
                current = self._getCurrentPoint()
                if current is not None and current != counter.start:
                    counter.n += 1

            def _endPath(self):
                pass

        self.pen = Pen(glyphset)
        self.n = 0
        self.start = None


def raw_table(font, tag):
    try:
        return font.reader[tag] if tag in font.reader else None
    except Exception:
        return None


def oracle_vector(font):
    """The feature vector of one face, or [] when it cannot be described."""
    head = raw_table(font, "head")
    if head is None or len(head) < 54:
        return []
    units = struct.unpack(">H", head[18:20])[0]
    upm = float(units) if units > 1 else 1.0
    os2 = raw_table(font, "OS/2")
    x_height = cap_height = 0.0
    if os2 is not None and len(os2) >= 78:
        weight = float(struct.unpack(">H", os2[4:6])[0])
        if struct.unpack(">H", os2[0:2])[0] >= 2:
            if len(os2) >= 88:
                x_height = float(struct.unpack(">h", os2[86:88])[0])
            if len(os2) >= 90:
                cap_height = float(struct.unpack(">h", os2[88:90])[0])
    else:
        weight = 700.0 if struct.unpack(">H", head[44:46])[0] & 1 else 400.0

    # The character map the reader prefers; (3,0) alone is a symbol map.
    cmap, symbol = None, False
    if "cmap" in font.reader:
        order = [(3, 10), (0, 6), (0, 4), (3, 1), (0, 3), (0, 2), (0, 1), (0, 0), (3, 0)]
        for plat, enc in order:
            sub = next((t for t in font["cmap"].tables
                        if (t.platformID, t.platEncID) == (plat, enc) and t.format in (0, 4, 6, 10, 12, 13)), None)
            if sub is not None:
                cmap, symbol = sub.cmap, (plat, enc) == (3, 0)
                break
    num_glyphs = font["maxp"].numGlyphs if "maxp" in font.reader else 0

    def glyph(c):
        if cmap is None:
            return 0
        gid = font.getGlyphID(cmap[ord(c)]) if ord(c) in cmap else 0
        if gid == 0 and symbol:
            code = 0xF000 + ord(c)
            gid = font.getGlyphID(cmap[code]) if code in cmap else 0
        return gid

    def advance(c):
        gid = glyph(c)
        if gid == 0 or gid >= num_glyphs or "hmtx" not in font.reader:
            return None
        return font["hmtx"][font.getGlyphName(gid)][0]

    total, kept = -0.0, 0
    for c in "abcdefghijklmnopqrstuvwxyz":
        a = advance(c)
        if a is not None:
            total = f32(total + float(a))
            kept += 1
    if kept < 20:
        return []
    mean = f32(total / kept)

    post = raw_table(font, "post")
    angle = 0.0
    if post is not None and len(post) >= 32:
        angle = f32(f32(float(struct.unpack(">i", post[4:8])[0])) / 65536.0)

    has_outlines = any(t in font.reader for t in ("CFF ", "CFF2")) or \
        ("glyf" in font.reader and "loca" in font.reader)

    def segments(c):
        gid = glyph(c)
        if gid == 0 or gid >= num_glyphs or not has_outlines:
            return None
        glyphset = font.getGlyphSet()
        counter = SegmentCounter(glyphset)
        glyphset[font.getGlyphName(gid)].draw(counter.pen)
        return counter.n or None

    n_i = segments("I")
    serif = 0.5 if n_i is None else min(max(f32(f32(float(n_i) + -4.0) * 0.0625), 0.0), 1.0)
    n_o = segments("o")
    roundness = 0.5 if n_o is None else min(f32(float(n_o) / 24.0), 1.0)
    adv_o = float(advance("o") or 0)
    adv_l = float(advance("l") or 0)

    q = f32(x_height / upm)
    o_l = min(max(f32(f32(adv_o / upm) - f32(adv_l / upm)), 0.0), 1.0)
    return [
        f32(q + q),
        f32(f32(cap_height / upm) * f32(1.3)),
        f32(f32(mean / upm) * f32(1.6)),
        f32(weight / 1000.0),
        serif,
        min(f32(abs(angle) / 20.0), 1.0),
        roundness,
        f32(o_l + o_l),
    ]


def oracle_file(path):
    """The vectors of every face of a file by index, or an error text."""
    from fontTools.ttLib import TTCollection, TTFont
    try:
        with open(path, "rb") as f:
            head = f.read(4)
        fonts = TTCollection(path, lazy=True).fonts if head == b"ttcf" else [TTFont(path, lazy=True)]
        return [oracle_vector(font) for font in fonts]
    except Exception as e:  # a file fontTools cannot read is reported, not compared
        return "fontTools cannot read it: %s" % e


def probe_vectors(probe, files):
    result = {}
    for start in range(0, len(files), 64):
        out = subprocess.run([probe, "vectors"] + files[start:start + 64], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            rec = json.loads(line)
            numbers = json.loads(rec["vec"])
            result.setdefault(rec["file"], {})[rec["index"]] = numbers
    return result


def run_vectors(probe, root, prefix=""):
    # Some fixtures are hostile to any reader that expands a whole character map (one maps the
    # code space a thousand times over): the fixture run picks the faces made for vectors.
    files = [f for f in font_files(root) if os.path.basename(f).startswith(prefix)]
    ours = probe_vectors(probe, files)
    failures = skipped = faces = 0
    workers = max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ProcessPoolExecutor(workers) as pool:
        for path, theirs in zip(files, pool.map(oracle_file, files, chunksize=2)):
            if isinstance(theirs, str):
                skipped += 1
                print("%s: not compared, %s" % (path, theirs))
                continue
            mine = ours.get(path, {})
            for index, want in enumerate(theirs):
                faces += 1
                got = mine.get(index)
                # Stored numbers are compared as the floats they read back as, bit for bit.
                if got is None or [f32_bits(x) for x in got] != [f32_bits(x) for x in want]:
                    print("%s #%d: ours %r, oracle %r" % (path, index, got, want))
                    failures += 1
    print("%d faces of %d files compared, %d disagreements, %d files fontTools cannot read" %
          (faces, len(files), failures, skipped))
    return 1 if failures else 0


def main():
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and sys.argv[1] != "vectors"):
        sys.exit(__doc__)
    check, probe, root = sys.argv[1:4]
    extra = sys.argv[4:]
    try:
        import fontTools  # noqa: F401
    except ImportError:
        print("fontTools is not installed (Debian package python3-fonttools): cross-check skipped")
        return SKIP
    if not os.path.isdir(root) or not font_files(root):
        print("no fonts under %s: cross-check skipped" % root)
        return SKIP
    return {"faces": run_faces, "extract": run_extract, "blake3": run_blake3,
            "vectors": run_vectors}[check](probe, root, *extra)


if __name__ == "__main__":
    sys.exit(main())
