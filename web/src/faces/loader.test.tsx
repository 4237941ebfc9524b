import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { FLUSH_MS, LibraryFaceLoader, LoadGate, useLibraryFace, type FaceHost } from "./loader";

/** A host whose loads are settled by the test; the document's fonts are a set of names. */
function fakeHost(failing = new Set<string>()) {
  const doc = new Set<string>();
  const created: string[] = [];
  const host: FaceHost = {
    create: (family, url) => {
      created.push(url);
      return { family, load: () => (failing.has(family) ? Promise.reject(new Error("404")) : Promise.resolve()) } as never;
    },
    add: (f) => doc.add((f as { family: string }).family),
    remove: (f) => doc.delete((f as { family: string }).family),
  };
  return { host, doc, created };
}

describe("library face loader", () => {
  it("loads a face once from the font scheme, even when asked twice at once", async () => {
    const { host, doc, created } = fakeHost();
    const l = new LibraryFaceLoader(host);
    await Promise.all([l.load(7), l.load(7)]);
    expect(created).toEqual(["font://localhost/7"]);
    expect(l.isLoaded(7)).toBe(true);
    expect(doc.has("gb-7")).toBe(true);
  });

  it("drops the face whose last load request is oldest past the limit", async () => {
    const { host, doc } = fakeHost();
    const l = new LibraryFaceLoader(host, 3);
    for (const id of [1, 2, 3]) await l.load(id);
    await l.load(1); // asked again: now the newest
    await l.load(4);
    expect([...doc].sort()).toEqual(["gb-1", "gb-3", "gb-4"]);
    expect(l.isLoaded(2)).toBe(false);
  });

  it("keeps pinned faces, going above the limit when only pinned faces remain", async () => {
    const { host } = fakeHost();
    const l = new LibraryFaceLoader(host, 2);
    const unpin1 = l.pin(1);
    l.pin(2);
    await l.load(1);
    await l.load(2);
    await l.load(3);
    expect([1, 2, 3].map(l.isLoaded)).toEqual([true, true, true]);
    unpin1();
    await l.load(4);
    expect([1, 2, 3, 4].map(l.isLoaded)).toEqual([false, true, false, true]);
  });

  it("marks a failed face and tries it again on the next request", async () => {
    const failing = new Set(["gb-5"]);
    const { host, created } = fakeHost(failing);
    const l = new LibraryFaceLoader(host);
    const seen = vi.fn();
    l.subscribe(seen);
    await l.load(5);
    expect(l.hasFailed(5)).toBe(true);
    expect(seen).toHaveBeenCalledTimes(1);
    failing.clear();
    await l.load(5);
    expect(created).toHaveLength(2);
    expect(l.isLoaded(5)).toBe(true);
    expect(l.hasFailed(5)).toBe(false);
  });

  it("tells the listeners of a face about its own loads and drops, and whole-loader listeners about all", async () => {
    const { host } = fakeHost(new Set(["gb-3"]));
    const l = new LibraryFaceLoader(host, 1);
    const of1 = vi.fn();
    const of2 = vi.fn();
    const of3 = vi.fn();
    const all = vi.fn();
    l.subscribe(of1, 1);
    const stop2 = l.subscribe(of2, 2);
    l.subscribe(of3, 3);
    l.subscribe(all);
    await l.load(1);
    expect([of1, of2, of3, all].map((f) => f.mock.calls.length)).toEqual([1, 0, 0, 1]);
    await l.load(2); // over the limit of one: face 1 is dropped
    expect(l.isLoaded(1)).toBe(false);
    expect([of1, of2, of3, all].map((f) => f.mock.calls.length)).toEqual([2, 1, 0, 2]);
    await l.load(3); // fails
    expect([of1, of2, of3, all].map((f) => f.mock.calls.length)).toEqual([2, 1, 1, 3]);
    stop2();
    await l.load(1);
    expect(of2).toHaveBeenCalledTimes(1);
  });

  it("faces that arrive while others still load join the document together, or after a short wait", async () => {
    vi.useFakeTimers();
    try {
      const doc = new Set<string>();
      const settle = new Map<string, [() => void, () => void]>();
      const host: FaceHost = {
        create: (family) => ({ family, load: () => new Promise<void>((ok, fail) => settle.set(family, [ok, () => fail(new Error("404"))])) }) as never,
        add: (f) => doc.add((f as { family: string }).family),
        remove: (f) => doc.delete((f as { family: string }).family),
      };
      const l = new LibraryFaceLoader(host);
      const seen = vi.fn();
      l.subscribe(seen);
      for (const id of [1, 2, 3]) void l.load(id);
      settle.get("gb-1")![0]();
      settle.get("gb-2")![1]();
      await vi.advanceTimersByTimeAsync(0);
      expect([doc.size, l.isLoaded(1), l.hasFailed(2), seen.mock.calls.length]).toEqual([0, false, false, 0]);
      settle.get("gb-3")![0]();
      await vi.advanceTimersByTimeAsync(0);
      expect([[...doc].sort(), l.hasFailed(2), seen.mock.calls.length]).toEqual([["gb-1", "gb-3"], true, 1]);

      // A slow face holds the others back only for a moment.
      for (const id of [4, 5]) void l.load(id);
      settle.get("gb-4")![0]();
      await vi.advanceTimersByTimeAsync(FLUSH_MS - 1);
      expect(l.isLoaded(4)).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect([l.isLoaded(4), l.isLoaded(5), seen.mock.calls.length]).toEqual([true, false, 2]);
      settle.get("gb-5")![0]();
      await vi.advanceTimersByTimeAsync(0);
      expect([l.isLoaded(5), seen.mock.calls.length]).toEqual([true, 3]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a view redraws when its own face arrives, not when another view's does", async () => {
    const { host } = fakeHost();
    const l = new LibraryFaceLoader(host);
    const renders = new Map<number, number>();
    function View(p: { id: number; may: boolean }) {
      renders.set(p.id, (renders.get(p.id) ?? 0) + 1);
      return <span>{useLibraryFace(p.id, p.may, l) ? "loaded" : "pending"}</span>;
    }
    const v = render(<><View id={1} may={true} /><View id={2} may={false} /></>);
    await act(async () => {});
    expect(v.container.textContent).toBe("loadedpending");
    expect(renders.get(2)).toBe(1);
    v.unmount();
  });

  it("useLibraryFace loads only when allowed and redraws when the load ends", async () => {
    const { host, created } = fakeHost();
    const l = new LibraryFaceLoader(host);
    function View(p: { id: number; may: boolean }) {
      return <span>{useLibraryFace(p.id, p.may, l) ? "loaded" : "pending"}</span>;
    }
    const v = render(<View id={9} may={false} />);
    expect(created).toEqual([]);
    await act(async () => v.rerender(<View id={9} may={true} />));
    expect(v.container.textContent).toBe("loaded");
    v.unmount();
  });

  it("faces that arrive during a hold join the document together when the last hold ends", async () => {
    const { host, doc } = fakeHost();
    const l = new LibraryFaceLoader(host);
    const seen = vi.fn();
    l.subscribe(seen);
    const first = l.hold();
    const second = l.hold();
    await Promise.all([l.load(1), l.load(2)].map((p) => Promise.race([p, new Promise((r) => setTimeout(r, FLUSH_MS * 2))])));
    expect([l.isLoaded(1), doc.size, seen.mock.calls.length]).toEqual([false, 0, 0]);
    first();
    first();
    expect(doc.size).toBe(0);
    second();
    expect([l.isLoaded(1), l.isLoaded(2), [...doc].sort(), seen.mock.calls.length]).toEqual([true, true, ["gb-1", "gb-2"], 1]);
    // Without a hold, faces join as before.
    await l.load(3);
    expect(doc.has("gb-3")).toBe(true);
  });

  it("views behind a gate load when it opens, and closing or opening it redraws none of them", async () => {
    const { host, created } = fakeHost();
    const l = new LibraryFaceLoader(host);
    const gate = new LoadGate(false);
    let renders = 0;
    function View(p: { id: number }) {
      renders++;
      return <span>{useLibraryFace(p.id, gate, l) ? "loaded" : "pending"}</span>;
    }
    const v = render(<><View id={3} /><View id={4} /></>);
    expect(created).toEqual([]);
    const before = renders;
    gate.set(true);
    gate.set(true);
    expect(created).toEqual(["font://localhost/3", "font://localhost/4"]);
    gate.set(false);
    expect(renders).toBe(before);
    await act(async () => {});
    // Each view redraws once, for its own face.
    expect(v.container.textContent).toBe("loadedloaded");
    expect(renders).toBe(before + 2);
    v.unmount();
    gate.set(true);
    expect(created).toHaveLength(2);
  });
});
