#!/usr/bin/python3
"""Writes a gzip-compressed tar archive from a JSON list of entries (test packages).

Usage: make_tarball.py <entries.json> <out.tar.gz>
Each entry: {"name", "type": "file"|"dir"|"symlink"|"hardlink"|"device"|"fifo", "data", "target",
"mode"}. Names are written exactly as given (absolute names and ".." included).
"""
import io
import json
import sys
import tarfile


def main():
    with open(sys.argv[1]) as f:
        entries = json.load(f)
    with tarfile.open(sys.argv[2], "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            kind = e["type"]
            info.mode = e.get("mode", 0o755 if kind == "dir" else 0o644)
            data = None
            if kind == "file":
                data = e.get("data", "").encode()
                info.size = len(data)
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = e["target"]
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = e["target"]
            elif kind == "device":
                info.type = tarfile.CHRTYPE
                info.devmajor, info.devminor = 1, 3
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            tar.addfile(info, io.BytesIO(data) if data is not None else None)


if __name__ == "__main__":
    main()
