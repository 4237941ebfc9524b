import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import type { FaceInfo } from "../bridge/types";
import { LibraryFaceLoader, type FaceHost } from "../faces/loader";
import { defaultFace, SpecimenSheet } from "./SpecimenSheet";
import { settle } from "../test/native";

const face = (id: number, family: string, over: Partial<FaceInfo> = {}): FaceInfo =>
  ({ id, family, style: `Style ${id}`, weight: 400, italic: false, designer: "", foundry: "", version: "", license: "", ...over }) as FaceInfo;

/** A face host whose loads the test settles; the document's fonts are a set of names. */
function fakeHost() {
  const doc = new Set<string>();
  const pending: Array<() => void> = [];
  const host: FaceHost = {
    create: (family) => ({ family, load: () => new Promise<void>((r) => pending.push(r)) }) as never,
    add: (f) => doc.add((f as { family: string }).family),
    remove: (f) => doc.delete((f as { family: string }).family),
  };
  return { host, doc, pending };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("default face", () => {
  it.each([
    ["the upright Regular", [face(1, "A", { weight: 700 }), face(2, "A", { weight: 400, italic: true }), face(3, "A")], 3],
    ["else the first", [face(4, "A", { weight: 300 }), face(5, "A", { weight: 700 })], 4],
    ["none for no faces", [], undefined],
  ])("%s", (_, faces, id) => expect(defaultFace(faces)?.id).toBe(id));
});

describe("specimen", () => {
  const faces: Record<string, FaceInfo[]> = {
    Lora: [face(1, "Lora", { weight: 700 }), face(2, "Lora", { designer: "Cyreal", version: "3.0", license: "OFL" }), face(3, "Lora", { italic: true })],
    Noto: [face(4, "Noto"), face(5, "Noto", { weight: 700 })],
  };
  const system = [face(6, "Cantarell", { designer: "Dave" })];

  function setup(loader: LibraryFaceLoader) {
    const familyFaces = vi.fn(async (family: string, sys = false) => (sys ? (family === "Cantarell" ? system : []) : (faces[family] ?? [])));
    const printWindow = vi.fn(async () => undefined);
    const onClose = vi.fn();
    const view = render(
      <SpecimenSheet families={["Lora", "Noto", "Cantarell"]} sample="" onClose={onClose} api={{ familyFaces, printWindow }} loader={loader} />,
    );
    return { view, familyFaces, printWindow, onClose };
  }

  it("keeps all its faces loaded past the loader's limit, and draws them once every load has settled", async () => {
    const { host, doc, pending } = fakeHost();
    const loader = new LibraryFaceLoader(host, 4);
    const { view, familyFaces, printWindow } = setup(loader);
    const print = () => screen.getByText(/Print \/ Save as PDF/).closest("button")!;
    await settle();
    expect(familyFaces.mock.calls).toEqual([["Lora", false], ["Noto", false], ["Cantarell", false], ["Cantarell", true]]);
    // Drawn from the names alone meanwhile.
    expect([...view.container.querySelectorAll(".specimen-name")].map((h) => h.textContent)).toEqual(["Lora", "Noto", "Cantarell"]);
    expect([...view.container.querySelectorAll(".specimen-meta")].map((m) => m.textContent)).toEqual(["0 styles", "0 styles", "0 styles"]);
    expect(print().disabled).toBe(true);

    expect(pending).toHaveLength(6);
    for (const done of pending.slice(0, 5)) done();
    await settle();
    expect(print().disabled).toBe(true);
    pending[5]();
    await settle();
    expect([...doc].sort()).toEqual(["gb-1", "gb-2", "gb-3", "gb-4", "gb-5", "gb-6"]);
    expect([1, 2, 3, 4, 5, 6].every((id) => loader.isLoaded(id))).toBe(true);
    expect(print().disabled).toBe(false);
    expect([...view.container.querySelectorAll(".specimen-meta")].map((m) => m.textContent)).toEqual([
      "3 styles · Cyreal · Version 3.0", "2 styles", "1 style · Dave",
    ]);
    expect((view.container.querySelector(".specimen-name") as HTMLElement).style.fontFamily).toBe('"gb-2"');
    expect(view.container.querySelectorAll('[data-family="Lora"] .specimen-style')).toHaveLength(3);
    expect(view.container.querySelector(".specimen-license")?.textContent).toBe("OFL");
    fireEvent.click(print());
    expect(printWindow).toHaveBeenCalledOnce();

    // Closed: the faces are no longer held, and a later load may evict them.
    view.unmount();
    void loader.load(7);
    pending[6]();
    await settle();
    expect(loader.size).toBe(4);
  });

  it("shows the preview text on every style line when one is set", async () => {
    const { host, pending } = fakeHost();
    const familyFaces = async () => faces.Noto;
    const view = render(
      <SpecimenSheet families={["Noto"]} sample="Hamburgefonstiv" onClose={() => undefined} api={{ familyFaces, printWindow: async () => undefined }} loader={new LibraryFaceLoader(host)} />,
    );
    await settle();
    for (const done of pending) done();
    await settle();
    expect([...view.container.querySelectorAll(".specimen-style-sample")].map((s) => s.textContent)).toEqual(["Hamburgefonstiv", "Hamburgefonstiv"]);
    expect(screen.getByText("Specimen · 1 family")).not.toBeNull();
  });
});
