#!/usr/bin/python3
"""Makes AFL++'s GCC plugin load on this machine's g++ 12.

Debian 12's afl++ 4.04c plugin was built against "Debian 12.2.0-14"; a point release of gcc-12
("12.2.0-14+deb12u1") changed only the package version and the build path inside the recorded
configure arguments, and the plugin refuses to load because those texts differ. This copies
cc1 and cc1plus into OUTDIR with their recorded configure arguments replaced by the plugin's
(same compiler, same release, shorter text padded with NUL bytes); the fuzz build then passes
-B OUTDIR so g++ runs these copies. Nothing is changed when the texts already agree.

usage: gcc_plugin_compat.py OUTDIR     prints OUTDIR/ when the copies are needed, else nothing"""
import os
import re
import subprocess
import sys

PLUGIN = "/usr/lib/afl/afl-gcc-pass.so"
CONFIG = re.compile(rb"\.\./src/configure -v [^\0]*")


def main():
    out = sys.argv[1]
    libexec = subprocess.run(["g++", "-print-prog-name=cc1plus"], capture_output=True,
                             text=True, check=True).stdout.strip()
    folder = os.path.dirname(libexec)
    want = CONFIG.search(open(PLUGIN, "rb").read()).group(0)
    os.makedirs(out, exist_ok=True)
    needed = False
    for prog in ("cc1", "cc1plus"):
        data = open(os.path.join(folder, prog), "rb").read()
        found = CONFIG.search(data)
        if found is None:
            sys.exit("no configure arguments recorded in " + prog)
        have = found.group(0)
        if have == want:
            continue
        if len(want) > len(have):
            sys.exit("the plugin's configure arguments are longer than the compiler's")
        patched = data[:found.start()] + want + b"\0" * (len(have) - len(want)) + data[found.end():]
        target = os.path.join(out, prog)
        with open(target + ".tmp", "wb") as f:
            f.write(patched)
        os.chmod(target + ".tmp", 0o755)
        os.replace(target + ".tmp", target)
        needed = True
    if needed:
        print(out.rstrip("/") + "/")


if __name__ == "__main__":
    main()
