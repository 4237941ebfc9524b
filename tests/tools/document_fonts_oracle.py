#!/usr/bin/python3
"""Reference font names of real design documents, read with the standard library only.

Usage: document_fonts_oracle.py FOLDER
Checks FOLDER/SHA256SUMS first (exit 3 when a listed file differs), then prints one JSON
object: file name -> sorted list of names, or {"error": text} for a file that is no ZIP archive.
IDML: the PostScriptName of the Font elements of Resources/Fonts.xml, less "$ID/" and empty
values. Sketch (".json" entries) and XD (".agc" and ".json"): "postscriptName" texts, and the
attributes.name of objects whose _class is "fontDescriptor"; an entry counts only when it parses.
"""
import hashlib
import json
import os
import sys
import xml.etree.ElementTree as ET
import zipfile


def check_sums(folder):
    with open(os.path.join(folder, "SHA256SUMS")) as sums:
        for line in sums:
            digest, name = line.split(None, 1)
            name = name.strip().lstrip("*")
            with open(os.path.join(folder, name), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digest:
                    print("checksum mismatch: " + name, file=sys.stderr)
                    sys.exit(3)


def walk(value, out):
    if isinstance(value, list):
        for v in value:
            walk(v, out)
    elif isinstance(value, dict):
        attrs = value.get("attributes")
        if value.get("_class") == "fontDescriptor" and isinstance(attrs, dict):
            name = attrs.get("name")
            if isinstance(name, str) and name:
                out.add(name)
        ps = value.get("postscriptName")
        if isinstance(ps, str) and ps:
            out.add(ps)
        for v in value.values():
            walk(v, out)


def json_names(archive, suffixes):
    names = set()
    for info in archive.infolist():
        if not info.filename.endswith(suffixes):
            continue
        try:
            text = archive.read(info).decode("utf-8")
            value = json.loads(text)
        except Exception:
            continue
        found = set()
        walk(value, found)
        names |= found
    return names


def idml_names(archive):
    names = set()
    for info in archive.infolist():
        if info.filename != "Resources/Fonts.xml":
            continue
        root = ET.fromstring(archive.read(info))
        for el in root.iter():
            if el.tag.split("}")[-1] == "Font":
                ps = el.get("PostScriptName")
                if ps and ps != "$ID/":
                    names.add(ps)
    return names


def main():
    folder = sys.argv[1]
    check_sums(folder)
    result = {}
    for name in sorted(os.listdir(folder)):
        ext = name.rsplit(".", 1)[-1].lower()
        if ext not in ("idml", "sketch", "xd"):
            continue
        path = os.path.join(folder, name)
        try:
            with zipfile.ZipFile(path) as archive:
                if ext == "idml":
                    names = idml_names(archive)
                else:
                    names = json_names(archive, (".json",) if ext == "sketch" else (".agc", ".json"))
            result[name] = sorted(names, key=lambda s: s.encode("utf-8", "surrogatepass"))
        except zipfile.BadZipFile:
            result[name] = {"error": "not a valid document archive"}
    json.dump(result, sys.stdout)


main()
