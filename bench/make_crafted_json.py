#!/usr/bin/env python3
"""Writes crafted XD documents for bench/documents.sh, each one JSON entry of about the same size:
PREFIX.members.xd holds one object of KEYS members, each a name-giving object under its own key;
PREFIX.repeated.xd one object repeating one key KEYS times, each value naming another font;
PREFIX.control.xd an ordinary document of the same size (a list of text objects naming a few
fonts)."""
import sys
import zipfile

out, keys = sys.argv[1], int(sys.argv[2])


def write(kind, text):
    with zipfile.ZipFile("%s.%s.xd" % (out, kind), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("artwork/artboard/graphics/graphicContent.agc", text)


members = "{" + ",".join('"m%d":{"postscriptName":"A"}' % i for i in range(keys)) + "}"
write("members", members)
size = len(members)
del members
write("repeated", "{" + ",".join('"k":{"postscriptName":"N%d"}' % i for i in range(keys)) + "}")
parts, total, i = [], 1, 0
while total < size:
    part = '{"_class":"text","postscriptName":"Font-%d"}' % (i % 997)
    parts.append(part)
    total += len(part) + 1
    i += 1
write("control", "[" + ",".join(parts) + "]")
