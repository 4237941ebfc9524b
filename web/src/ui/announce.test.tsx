import { act, render } from "@testing-library/react";
import { useEffect, useRef, useState } from "react";
import { describe, expect, it } from "vitest";
import { announce, LiveRegion } from "./announce";
import { useModal } from "./modal";

function Sheet() {
  const ref = useRef<HTMLDivElement>(null);
  useModal(ref, () => undefined);
  return <div ref={ref} role="dialog" aria-modal="true" tabIndex={-1} />;
}

const sheetOpen = { set: (_open: boolean) => undefined as void };
function Window() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    sheetOpen.set = setOpen;
  }, []);
  return (
    <>
      {open && <Sheet />}
      <LiveRegion />
    </>
  );
}
const setSheet = (open: boolean) => sheetOpen.set(open);

const region = () => document.querySelector<HTMLElement>("[aria-live=polite]")!;

/**
 * What a screen reader is told of: each element added inside a live region, with its words, and
 * every region added to the page (with the words it carries). Watched on the whole document, as
 * the region moves between the window and the modal on top.
 */
function watch() {
  const added: string[] = [];
  const regions: string[] = [];
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (!(n instanceof HTMLElement)) continue;
        if (n.matches("[aria-live]")) regions.push(n.textContent ?? "");
        else if (r.target instanceof Element && r.target.closest("[aria-live]")) added.push(n.textContent ?? "");
      }
    }
  });
  observer.observe(document.body, { childList: true, subtree: true });
  return { added, regions, stop: () => observer.disconnect() };
}

const turn = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

describe("the live region", () => {
  it("adds one element per announcement, the same words twice included", async () => {
    render(<Window />);
    const seen = watch();
    for (const text of ["Lora, 4 of 4 styles active", "Lora, 4 of 4 styles active", "“Lora” removed from your library", "“A” renamed to “B”"]) {
      act(() => announce(text));
      await turn();
    }
    expect(seen.added).toEqual(["Lora, 4 of 4 styles active", "Lora, 4 of 4 styles active", "“Lora” removed from your library", "“A” renamed to “B”"]);
    // Only the latest words stay, so the region is read as one message.
    expect(region().children).toHaveLength(1);
    expect(region().textContent).toBe("“A” renamed to “B”");
    seen.stop();
  });

  it("moves into a modal and back empty: nothing is read and no sheet carries old words", async () => {
    render(<Window />);
    act(() => announce("3 fonts exported as WOFF2"));
    await turn();
    const seen = watch();
    act(() => setSheet(true));
    await turn();
    expect(document.querySelector("[role=dialog]")!.contains(region())).toBe(true);
    expect(region().textContent).toBe("");
    act(() => setSheet(false));
    await turn();
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(region().textContent).toBe("");
    expect(seen.added).toEqual([]);
    expect(seen.regions).toEqual(["", ""]);
    seen.stop();
  });

  it("words said as a modal opens are told once, and the modal carries none", async () => {
    render(<Window />);
    act(() => announce("old"));
    await turn();
    const seen = watch();
    act(() => {
      setSheet(true);
      announce("Import finished");
    });
    await turn();
    expect(document.querySelector("[role=dialog]")!.contains(region())).toBe(true);
    expect(seen.added).toEqual(["Import finished"]);
    expect(seen.regions).toEqual([""]);
    seen.stop();
  });
});
