import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { previewKey, previewUrl, useWebPreview, WebPreviewFaces, type PreviewFaceHost } from "./previews";

/** A host whose loads the test settles; the document's fonts are a set of names. */
function fakeHost() {
  const doc = new Set<string>();
  const urls: string[] = [];
  const pending: Array<{ ok: () => void; fail: () => void }> = [];
  const host: PreviewFaceHost = {
    create: (family, url) => {
      urls.push(url);
      return {
        family,
        load: () => new Promise<void>((ok, fail) => {
          pending.push({ ok, fail: () => fail(new Error("404")) });
        }),
      } as never;
    },
    add: (f) => doc.add((f as { family: string }).family),
  };
  return { host, doc, urls, pending };
}

const settle = () => act(async () => {
  for (let i = 0; i < 4; i++) await Promise.resolve();
});

describe("preview keys and addresses", () => {
  it.each([
    ["Abcb and Abc share a face", ["google", "Abcb"], ["google", "Abc"], true],
    ["Abca needs its own small a", ["google", "Abca"], ["google", "Abc"], false],
    ["another order loads another face", ["google", "Abc"], ["google", "cab"], false],
    ["letter case counts", ["google", "abc"], ["google", "Abc"], false],
    ["a character outside the BMP is one character", ["google", "a😀a😀"], ["google", "a😀"], true],
    ["no text is the full face", ["google", null], ["google", ""], true],
    ["other sources always load the full face", ["fontshare", "Abc"], ["fontshare", "xyz"], true],
  ] as const)("%s", (_, [p1, t1], [p2, t2], same) => {
    expect(previewKey(p1, "id", "400", t1) === previewKey(p2, "id", "400", t2)).toBe(same);
  });

  it.each([
    ["google", "Open Sans", "700i", "Hi Hi", "webfont://localhost/google/Open%20Sans?v=700i&text=Hi%20"],
    ["google", "X", "400", "a😀&", "webfont://localhost/google/X?v=400&text=a%F0%9F%98%80%26"],
    ["google", "X", "400", null, "webfont://localhost/google/X?v=400"],
    ["fontsquirrel", "a/b", "Lato Bold.ttf", "Hello", "webfont://localhost/fontsquirrel/a%2Fb?v=Lato%20Bold.ttf"],
  ])("%s %s %s %s", (provider, id, variant, text, url) => expect(previewUrl(provider, id, variant, text)).toBe(url));

  it("joins the parts with U+0000 and ends with the characters or full", () => {
    expect(previewKey("google", "Inter", "400", "Abcbc")).toBe("google\u0000Inter\u0000400\u0000Abc");
    expect(previewKey("fontshare", "satoshi", "700", "Abc")).toBe("fontshare\u0000satoshi\u0000700\u0000full");
  });
});

describe("preview faces", () => {
  it("shares a pending load, names faces by count, and never tries a failed one again", async () => {
    const { host, doc, urls, pending } = fakeHost();
    const faces = new WebPreviewFaces(host);
    const a = faces.load("google", "Inter", "400", "Abcb");
    const b = faces.load("google", "Inter", "400", "Abc");
    const c = faces.load("google", "Inter", "400", "cab");
    expect(a).toBe(b);
    expect(urls).toHaveLength(2);
    pending[0].ok();
    pending[1].fail();
    expect(await a).toBe("wf-0");
    expect(await c).toBeNull();
    expect([...doc]).toEqual(["wf-0"]);
    expect(await faces.load("google", "Inter", "400", "cab")).toBeNull();
    expect(urls).toHaveLength(2);
    expect(faces.load("google", "Lora", "400", null)).toBeInstanceOf(Promise);
    expect(urls.at(-1)).toBe("webfont://localhost/google/Lora?v=400");
    pending[2].ok();
    expect(await faces.load("google", "Lora", "400", null)).toBe("wf-2");
  });

  describe("a card's wait", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    function Card(p: { faces: WebPreviewFaces; id: string }) {
      const face = useWebPreview("google", p.id, "400", p.id, 60, p.faces);
      return <span data-testid="face">{face ?? "pending"}</span>;
    }

    it("asks after 60 ms; new inputs or unmounting before then ask for nothing", async () => {
      const { host, urls, pending } = fakeHost();
      const faces = new WebPreviewFaces(host);
      const view = render(<Card faces={faces} id="A" />);
      act(() => vi.advanceTimersByTime(59));
      view.rerender(<Card faces={faces} id="B" />);
      act(() => vi.advanceTimersByTime(59));
      view.unmount();
      act(() => vi.advanceTimersByTime(1000));
      expect(urls).toEqual([]);

      const shown = render(<Card faces={faces} id="C" />);
      act(() => vi.advanceTimersByTime(60));
      expect(urls).toEqual(["webfont://localhost/google/C?v=400&text=C"]);
      expect(shown.getByTestId("face").textContent).toBe("pending");
      pending[0].ok();
      await settle();
      expect(shown.getByTestId("face").textContent).toBe("wf-0");
    });

    it("ignores an answer that arrives after the inputs changed", async () => {
      const { host, pending } = fakeHost();
      const faces = new WebPreviewFaces(host);
      const view = render(<Card faces={faces} id="A" />);
      act(() => vi.advanceTimersByTime(60));
      view.rerender(<Card faces={faces} id="B" />);
      pending[0].ok();
      await settle();
      expect(view.getByTestId("face").textContent).toBe("pending");
    });
  });
});
