#!/usr/bin/python3
# Listens to the window's accessibility events as a screen reader does (AT-SPI) and prints one
# JSON line per event of our application, flushed at once, until it is ended:
#   atspi-events.py
# Each line: type, the source's role, name, description and attributes, and for an added or
# removed child the child's role, name and text. "ready" is printed once the listener is registered.
import json
import signal
import sys

import pyatspi

TYPES = [
    "object:children-changed",
    "object:state-changed:focused",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:announcement",
    "window:activate",
]


def attributes(acc):
    try:
        return dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
    except Exception:
        return {}


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return None


def ours(event):
    try:
        app = event.host_application
        return app is not None and "glyphbarn" in (app.name or "").lower()
    except Exception:
        return False


def on_event(event):
    if not ours(event):
        return
    src = event.source
    out = {"type": event.type, "detail1": event.detail1}
    try:
        out.update(role=src.getRoleName(), name=src.name or "", description=src.description or "",
                   attributes=attributes(src))
    except Exception:
        out.update(role="", name="", description="", attributes={})
    child = event.any_data
    if event.type.startswith("object:children-changed") and child is not None:
        try:
            out["child"] = {"role": child.getRoleName(), "name": child.name or "", "text": text_of(child),
                            "attributes": attributes(child)}
        except Exception:
            out["child"] = None
    elif isinstance(child, str):
        out["data"] = child
    print(json.dumps(out), flush=True)


def main():
    signal.signal(signal.SIGTERM, lambda *_: pyatspi.Registry.stop())
    for t in TYPES:
        pyatspi.Registry.registerEventListener(on_event, t)
    print(json.dumps({"type": "ready"}), flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
