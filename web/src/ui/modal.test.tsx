import { fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { addKeyHandler } from "./keyPath";
import { useModal } from "./modal";

function Sheet() {
  const ref = useRef<HTMLDivElement>(null);
  const place = useModal(ref, () => undefined);
  return (
    <div ref={ref} role="dialog" aria-modal="true" tabIndex={-1} style={place.style}>
      <input aria-label="Name" />
      <button>Done</button>
    </div>
  );
}

let stopWindow: (() => void) | null = null;
afterEach(() => {
  stopWindow?.();
  stopWindow = null;
});

/** Presses `key` on the control named `on` under an open sheet: what the window saw, and whether the default was kept. */
function press(on: "Name" | "Done", key: Partial<KeyboardEventInit>) {
  const seen = vi.fn(() => true);
  stopWindow = addKeyHandler("window", seen);
  render(<Sheet />);
  const el = on === "Name" ? screen.getByLabelText("Name") : screen.getByText("Done");
  el.focus();
  const kept = fireEvent.keyDown(el, key);
  return { window: seen.mock.calls.length > 0, kept };
}

describe("keys under a modal", () => {
  // [what, on, key, reaches the window, default kept]
  const cases: [string, "Name" | "Done", Partial<KeyboardEventInit>, boolean, boolean][] = [
    ["Shift+F10 on a button opens no engine menu", "Done", { key: "F10", shiftKey: true }, false, false],
    ["the Menu key on a button opens no engine menu", "Done", { key: "ContextMenu" }, false, false],
    ["Shift+F10 in a field keeps the editing menu", "Name", { key: "F10", shiftKey: true }, false, true],
    ["the Menu key in a field keeps the editing menu", "Name", { key: "ContextMenu" }, false, true],
    ["Ctrl+F does not reach the search field behind", "Done", { key: "f", ctrlKey: true }, false, true],
    ["Ctrl+1 leaves the layout behind alone", "Done", { key: "1", ctrlKey: true }, false, true],
    ["Meta+2 leaves the layout behind alone", "Done", { key: "2", metaKey: true }, false, true],
    ["Ctrl+A in a field selects its text", "Name", { key: "a", ctrlKey: true }, false, true],
    ["Ctrl+, still opens Settings above", "Done", { key: ",", ctrlKey: true }, true, true],
    ["Ctrl+/ still opens the shortcuts above", "Name", { key: "/", ctrlKey: true }, true, true],
    ["a letter in a field is typed", "Name", { key: "x" }, false, true],
  ];
  it.each(cases)("%s", (_what, on, key, window, kept) => {
    expect(press(on, key)).toEqual({ window, kept });
  });
});
