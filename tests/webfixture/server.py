#!/usr/bin/python3
"""A local HTTPS server that stands in for the web catalogues in tests.

Usage: server.py <folder>
Makes a test certificate authority with openssl in <folder> and a server certificate for the
catalogue hosts signed by it (plus, for the host "untrusted.test", a certificate from a second
authority that clients must refuse), builds font archives from the system's Debian fonts,
listens on 127.0.0.1 on a free port and prints one JSON line {"port", "ca"} when ready.
Each line "release <name>" on its standard input frees the requests held under <name> (see
"hold" below), now and later; it ends when its standard input closes.

Every request is appended to <folder>/requests.log as a JSON line (host, path, query, ua)
before it is answered. <folder>/overrides.json, read at each request, may replace the answer of
a path: {"/metadata/fonts": {"status": 404}}, {"html": true} (an HTML page with status 200) or
{"file": "/some/file"} (its bytes with status 200; with "chunked": true sent in chunks without
a length). {"hold": "<name>"} keeps the request waiting, with nothing sent, until <name> is
released; it is then answered by the override's other keys, or as without an override.

Routes on every host: /status/N (status N, no Location), /empty (an empty 200), /bytes/N
(N bytes made on the fly), /redirect/https and /redirect/http (302 to /bytes/10 on another host),
/stall (headers, then nothing). Catalogue routes answer the files beside this script in each
service's own shape; /fonts/download/<id> answers the archive built for <id>.

Font files are real Debian fonts: fonts.googleapis.com/css2 reads its form-encoded `family`
pairs ("Open Sans:ital,wght@0,400;1,700") and answers one @font-face block per pair in the
service's shape, with files https://fonts.gstatic.com/s/<slug>/v1/<Family letters>-<weight>[i].ttf
(slug "opensans": DejaVu Sans, "roboto": DejaVu Serif, any other: DejaVu Sans Mono); with a
`text` pair it answers one block whose file is https://fonts.gstatic.com/l/font?kit=... (a
small subset of DejaVu Sans Mono made at start). cdn.fontshare.com/wf/<id> answers Cantarell
styles for the fixture catalogue's ids.
"""
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTS = ["fonts.google.com", "fonts.googleapis.com", "fonts.gstatic.com", "api.fontshare.com",
         "cdn.fontshare.com", "www.fontsquirrel.com", "updates.quillworkstudio.de", "localhost"]
CATALOGUES = {
    ("fonts.google.com", "/metadata/fonts"): "google-metadata.txt",
    ("api.fontshare.com", "/v2/fonts"): "fontshare.json",
    ("www.fontsquirrel.com", "/api/fontlist/all"): "fontsquirrel.json",
}
CHUNK = b"a" * (1 << 20)
DEJAVU = "/usr/share/fonts/truetype/dejavu/"
CANTARELL = "/usr/share/fonts/opentype/cantarell/"
# slug -> (regular, bold, italic, bold italic)
GSTATIC = {
    "opensans": ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"),
    "roboto": ("DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"),
    "": ("DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
         "DejaVuSansMono-BoldOblique.ttf"),
}
FONTSHARE_FILES = {
    "SAT300": "Cantarell-Light.otf", "SAT400": "Cantarell-Regular.otf", "SAT700": "Cantarell-Bold.otf",
    "SAT400I": "Cantarell-Thin.otf", "CLA400": "Cantarell-ExtraBold.otf",
}


def slug_of(family):
    return "".join(c for c in family.lower() if c.isascii() and c.isalnum())


def css2_answer(query):
    """The style sheet for a /css2 query, or None for a request the service refuses."""
    pairs = parse_qs(query, keep_blank_values=True)
    families = pairs.get("family", [])
    text = pairs.get("text", [None])[0]
    blocks = []
    for value in families:
        family, _, spec = value.partition(":")
        axes, _, tuples = spec.partition("@")
        if axes != "ital,wght" or not tuples:
            return None
        for item in tuples.split(";"):
            ital, _, weight = item.partition(",")
            if ital not in ("0", "1") or not weight.isdigit():
                return None
            if text is not None:
                url = "https://fonts.gstatic.com/l/font?kit=" + slug_of(family) + weight + ital + "&skey=1&v=v1"
            else:
                stem = "".join(c for c in family if c.isalnum())
                url = f"https://fonts.gstatic.com/s/{slug_of(family)}/v1/{stem}-{weight}{'i' if ital == '1' else ''}.ttf"
            blocks.append("@font-face {\n"
                          f"  font-family: '{family}';\n"
                          f"  font-style: {'italic' if ital == '1' else 'normal'};\n"
                          f"  font-weight: {weight};\n"
                          "  font-stretch: 100%;\n"
                          f"  src: url({url}) format('truetype');\n"
                          "}\n")
            if text is not None:
                break
    return "".join(blocks).encode() if blocks else None


def gstatic_file(path):
    """The Debian font standing in for /s/<slug>/v1/<stem>-<weight>[i].ttf."""
    parts = path.strip("/").split("/")
    if len(parts) != 4 or parts[0] != "s" or not parts[3].endswith(".ttf"):
        return None
    style = parts[3][:-4].rsplit("-", 1)[-1]
    italic = style.endswith("i")
    weight = style.rstrip("i")
    if not weight.isdigit():
        return None
    files = GSTATIC.get(parts[1], GSTATIC[""])
    return DEJAVU + files[(2 if italic else 0) + (1 if int(weight) >= 600 else 0)]


def make_subset(folder):
    """A small font standing in for the service's cut-down preview fonts."""
    import logging
    from fontTools import subset
    from fontTools.ttLib import TTFont
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    font = TTFont(DEJAVU + "DejaVuSansMono.ttf")
    options = subset.Options()
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ")
    subsetter.subset(font)
    path = os.path.join(folder, "preview-subset.ttf")
    font.save(path)
    return path


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_authority(folder, name, hosts, prefix):
    """A CA and a server certificate for `hosts` signed by it."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", f"/CN={name}",
            "-keyout", f"{prefix}ca.key", "-out", f"{prefix}ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
            cwd=folder)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", f"/CN={hosts[0]}",
            "-keyout", f"{prefix}server.key", "-out", f"{prefix}server.csr", cwd=folder)
    with open(os.path.join(folder, f"{prefix}ext.cnf"), "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in hosts) + "\n")
        f.write("extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{prefix}server.csr", "-CA", f"{prefix}ca.pem", "-CAkey", f"{prefix}ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", f"{prefix}ext.cnf", "-out", f"{prefix}server.pem",
            cwd=folder)


def make_archives(folder):
    """Font Squirrel family archives from the system's Debian fonts."""
    dejavu = "/usr/share/fonts/truetype/dejavu/"
    cantarell = "/usr/share/fonts/opentype/cantarell/"
    archives = {}
    path = os.path.join(folder, "dejavu-sans.zip")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("DejaVu Sans/"), b"")
        z.write(dejavu + "DejaVuSans.ttf", "DejaVu Sans/DejaVuSans.ttf", zipfile.ZIP_DEFLATED)
        z.write(dejavu + "DejaVuSans-Bold.ttf", "DejaVu Sans/DejaVuSans-Bold.ttf", zipfile.ZIP_DEFLATED)
        z.writestr("DejaVu Sans/._DejaVuSans.ttf", b"\0\5\x16\7resource fork")
        z.writestr("LICENSE.txt", "Bitstream Vera Fonts Copyright\n")
    archives["dejavu-sans"] = path
    path = os.path.join(folder, "cantarell.zip")
    with zipfile.ZipFile(path, "w") as z:
        z.write(cantarell + "Cantarell-Regular.otf", "Cantarell-Regular.otf", zipfile.ZIP_STORED)
        z.write(cantarell + "Cantarell-Bold.otf", "Cantarell-Bold.otf", zipfile.ZIP_DEFLATED)
    archives["cantarell"] = path
    path = os.path.join(folder, "no-fonts.zip")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("README.txt", "nothing to see\n")
    archives["no-fonts"] = path
    return archives


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fixture"

    def log_message(self, *args):
        pass

    def record(self, host, path, query):
        line = json.dumps({"host": host, "path": path, "query": query,
                           "ua": self.headers.get("User-Agent", "")}) + "\n"
        with self.server.log_lock, open(os.path.join(self.server.folder, "requests.log"), "a") as f:
            f.write(line)

    def answer(self, status, body=b"", content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def overrides(self):
        try:
            with open(os.path.join(self.server.folder, "overrides.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        url = urlsplit(self.path)
        path = url.path
        self.record(host, path, url.query)
        override = self.overrides().get(path)
        if override is not None and "hold" in override:
            self.server.released(override["hold"]).wait()
            override = {k: v for k, v in override.items() if k != "hold"} or None
        if override is not None:
            if "status" in override:
                return self.answer(override["status"], b"status %d" % override["status"], "text/plain")
            if override.get("html"):
                return self.answer(200, b"<!DOCTYPE html><html><body>Maintenance</body></html>", "text/html")
            with open(override["file"], "rb") as f:
                data = f.read()
            if override.get("chunked"):
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(data), 4096):
                    piece = data[i:i + 4096]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return
            return self.answer(200, data)
        parts = path.strip("/").split("/")
        if parts[0] == "status" and len(parts) == 2:
            code = int(parts[1])
            return self.answer(code, b"" if code in (204, 304) else b"status %d" % code, "text/plain")
        if path == "/empty":
            return self.answer(200)
        if parts[0] == "bytes" and len(parts) == 2:
            n = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            while n > 0:
                piece = CHUNK[:min(n, len(CHUNK))]
                self.wfile.write(piece)
                n -= len(piece)
            return
        if path == "/redirect/https":
            return self.answer(302, b"", headers=[("Location", "https://cdn.fontshare.com/bytes/10")])
        if path == "/redirect/http":
            return self.answer(302, b"", headers=[("Location", "http://cdn.fontshare.com/bytes/10")])
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            # Nothing more until the client gives up.
            select.select([self.connection], [], [], 60)
            self.close_connection = True
            return
        name = CATALOGUES.get((host, path))
        if name:
            with open(os.path.join(HERE, name), "rb") as f:
                return self.answer(200, f.read(), "application/json")
        if host == "fonts.googleapis.com" and path == "/css2":
            sheet = css2_answer(url.query)
            if sheet is None:
                return self.answer(400, b"bad request", "text/plain")
            return self.answer(200, sheet, "text/css; charset=utf-8")
        if host == "fonts.gstatic.com":
            file = self.server.subset if path == "/l/font" else gstatic_file(path)
            if file:
                with open(file, "rb") as f:
                    return self.answer(200, f.read(), "font/ttf")
        if host == "cdn.fontshare.com" and len(parts) == 2 and parts[0] == "wf" and \
                parts[1].removesuffix(".ttf") in FONTSHARE_FILES:
            with open(CANTARELL + FONTSHARE_FILES[parts[1].removesuffix(".ttf")], "rb") as f:
                return self.answer(200, f.read(), "font/ttf")
        if host == "www.fontsquirrel.com" and len(parts) == 3 and parts[:2] == ["fonts", "download"]:
            archive = self.server.archives.get(parts[2])
            if archive:
                with open(archive, "rb") as f:
                    return self.answer(200, f.read(), "application/zip")
        return self.answer(404, b"not found", "text/plain")


def main():
    folder = os.path.abspath(sys.argv[1])
    os.makedirs(folder, exist_ok=True)
    make_authority(folder, "Glyphbarn Test CA", HOSTS, "")
    make_authority(folder, "Another CA", ["untrusted.test"], "other-")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    other = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    other.load_cert_chain(os.path.join(folder, "other-server.pem"), os.path.join(folder, "other-server.key"))

    def pick(sock, server_name, _context):
        if server_name == "untrusted.test":
            sock.context = other
    context.sni_callback = pick

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = False

        def handle_error(self, request, client_address):
            pass  # refused handshakes and clients that hang up are part of the tests

    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.folder = folder
    server.archives = make_archives(folder)
    server.subset = make_subset(folder)
    server.log_lock = threading.Lock()
    holds = {}
    holds_lock = threading.Lock()

    def released(name):
        with holds_lock:
            return holds.setdefault(name, threading.Event())
    server.released = released
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1], "ca": os.path.join(folder, "ca.pem")}), flush=True)
    for line in sys.stdin:  # until the test closes our standard input
        command, _, name = line.rstrip("\n").partition(" ")
        if command == "release":
            released(name).set()
    os._exit(0)


if __name__ == "__main__":
    main()
