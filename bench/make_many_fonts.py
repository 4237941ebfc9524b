#!/usr/bin/env python3
"""Writes design documents naming many fonts, for bench/documents.sh: a PDF, an IDML, a Sketch
(its names spread over 300 pages) and an XD (all in one entry), each holding COUNT font names: all
distinct, or with --few only 5,000 distinct ones repeated (the same bytes and about the same
compression, within the check's bound: the memory baseline)."""
import sys
import zipfile

out, count = sys.argv[1], int(sys.argv[2])
few = "--few" in sys.argv


def name(i):
    return "Bench-Font-%07d" % (i % 5000 if few else i)


def pdf():
    parts = [b"%PDF-1.4\n"]
    for i in range(count):
        parts.append(b"%d 0 obj << /Type /Font /Subtype /Type1 /BaseFont /%s >> endobj\n" % (i + 1, name(i).encode()))
    parts.append(b"trailer << >>\n%%EOF\n")
    with open(out + ".pdf", "wb") as f:
        f.write(b"".join(parts))


def json_objects(first, last):
    return "[" + ",".join('{"_class":"text","postscriptName":"%s"}' % name(i) for i in range(first, last)) + "]"


def sketch():
    pages = 300
    with zipfile.ZipFile(out + ".sketch", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("document.json", '{"_class":"document"}')
        for p in range(pages):
            z.writestr("pages/%03d.json" % p, json_objects(p * count // pages, (p + 1) * count // pages))


def xd():
    with zipfile.ZipFile(out + ".xd", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("artwork/artboard/graphics/graphicContent.agc", json_objects(0, count))


def idml():
    fonts = "".join('<Font Self="f%d" FontFamily="Bench" Name="Regular" PostScriptName="%s" />\n' % (i, name(i))
                    for i in range(count))
    with zipfile.ZipFile(out + ".idml", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.adobe.indesign-idml-package", zipfile.ZIP_STORED)
        z.writestr("Resources/Fonts.xml", "<idPkg:Fonts>\n<FontFamily Self=\"b\" Name=\"Bench\">\n" + fonts +
                   "</FontFamily>\n</idPkg:Fonts>\n")


pdf()
sketch()
xd()
idml()
