#!/usr/bin/python3
# Reads the running window as a screen reader does: over the session's accessibility bus
# (AT-SPI), never through the page. Prints one JSON value.
#   atspi-read.py focused          the focused object: role, name, states, and its ancestors
#   atspi-read.py find ROLE...      every object of the page with one of the roles (AT-SPI role
#                                   names, such as "menu", "panel", "status bar"): role, name,
#                                   attributes, states and, when it has one, its text
#   atspi-read.py popups            the menus shown in windows of their own (the web engine's
#                                   context menu): the names of their items
# Exits 3 when no application of ours is on the bus (the flow then says why it cannot read).
import json
import sys

import pyatspi

MAX_NODES = 20000


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [a for a in desktop if a is not None]
    ours = [a for a in apps if "glyphbarn" in (a.name or "").lower()]
    return (ours or apps or [None])[0]


def describe(acc):
    out = {"role": acc.getRoleName(), "name": acc.name or ""}
    try:
        out["states"] = sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())
    except Exception:
        out["states"] = []
    try:
        out["attributes"] = dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
    except Exception:
        out["attributes"] = {}
    try:
        text = acc.queryText()
        out["text"] = text.getText(0, text.characterCount)
    except Exception:
        pass
    return out


def walk(root):
    # Breadth first with a cap, so a damaged tree cannot keep the flow waiting.
    queue, seen = [root], 0
    while queue and seen < MAX_NODES:
        acc = queue.pop(0)
        seen += 1
        yield acc
        try:
            queue.extend(c for c in acc if c is not None)
        except Exception:
            continue


def main(argv):
    app = application()
    if app is None:
        print(json.dumps({"error": "no application on the accessibility bus"}))
        return 3
    if argv[1] == "focused":
        # The widget that holds the page is focused too: the focused object is the deepest one.
        found = None
        for acc in walk(app):
            try:
                focused = acc.getState().contains(pyatspi.STATE_FOCUSED)
            except Exception:
                continue
            if focused and acc.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW):
                ancestors, up = [], acc.parent
                while up is not None and up != app:
                    ancestors.append({"role": up.getRoleName(), "name": up.name or ""})
                    up = up.parent
                if found is None or len(ancestors) > len(found["ancestors"]):
                    found = {**describe(acc), "ancestors": ancestors}
        print(json.dumps(found))
        return 0
    if argv[1] == "find":
        # In the page only: the window's own menu bar has menus too.
        roles = set(argv[2:])
        pages = [a for a in walk(app) if a.getRole() == pyatspi.ROLE_DOCUMENT_WEB]
        print(json.dumps([describe(a) for page in pages for a in walk(page) if a.getRoleName() in roles]))
        return 0
    if argv[1] == "popups":
        # A popup menu is a window of the application beside its frame; the frame's menu bar
        # has menu items too, and is left out.
        shown = []
        for top in app:
            try:
                if top is None or top.getRole() == pyatspi.ROLE_FRAME or not top.getState().contains(pyatspi.STATE_SHOWING):
                    continue
            except Exception:
                continue
            items = [a.name or "" for a in walk(top) if a.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM)]
            if items:
                shown.append({"role": top.getRoleName(), "items": items})
        print(json.dumps(shown))
        return 0
    print(f"usage: {argv[0]} focused | find ROLE... | popups", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
