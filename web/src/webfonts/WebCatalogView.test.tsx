import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { dispatchEvent } from "../bridge/transport";
import type { CatalogEntry } from "../bridge/types";
import { catalogEntry } from "../test/catalog";
import type { WebViewProps } from "./props";
import { WebCatalogStore } from "./store";
import { WebCatalogView } from "./WebCatalogView";
import { WebFontInspector } from "./WebFontInspector";
import { settle } from "../test/native";

const CATALOGUE = [
  catalogEntry({ id: "a", family: "Alpha", category: "Serif", designers: "Ann", installed: true }),
  catalogEntry({ id: "b", family: "Beta", category: "Display", axes: ["wght"], styles: 2, variants: ["400", "700"] }),
  catalogEntry({ id: "c", family: "Gamma", category: "Serif" }),
];

function Harness(p: {
  store: WebCatalogStore;
  provider?: string;
  layout?: "grid" | "list";
  inspector?: boolean;
  over?: Partial<WebViewProps>;
  webfontStyles?: (provider: string, id: string) => Promise<string[]>;
}) {
  const [selected, setSelected] = useState<CatalogEntry | null>(null);
  const props: WebViewProps = {
    provider: p.provider ?? "google",
    query: "",
    sample: "",
    size: 32,
    layout: p.layout ?? "grid",
    selected,
    setSelected,
    installing: new Set(),
    install: vi.fn(async () => undefined),
    showError: vi.fn(),
    showToast: vi.fn(),
    openInspector: vi.fn(),
    ...p.over,
  };
  return (
    <>
      <WebCatalogView {...props} store={p.store} />
      {p.inspector && (
        <WebFontInspector {...props} store={p.store} api={{ webfontStyles: p.webfontStyles ?? (async () => []) }} />
      )}
      <div data-testid="selected">{selected?.id ?? ""}</div>
    </>
  );
}

const answering = (list: CatalogEntry[] | (() => Promise<CatalogEntry[]>)) =>
  new WebCatalogStore(typeof list === "function" ? list : async () => list);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("catalogue view", () => {
  it("shows a spinner, then the cards with present categories' chips and the family count", async () => {
    let answer: (l: CatalogEntry[]) => void = () => undefined;
    const store = answering(() => new Promise((r) => (answer = r)));
    const { container } = render(<Harness store={store} />);
    expect(container.querySelector(".web-loading")).not.toBeNull();
    expect(screen.getByTitle("Refresh the Google Fonts catalog").textContent).toBe("Loading…");
    answer(CATALOGUE);
    await settle();
    expect([...container.querySelectorAll(".filters button.chip")].map((b) => b.textContent)).toEqual([
      "All", "Serif", "Display", "Added", "3 families",
    ]);
    expect([...container.querySelectorAll(".card.rf")].map((c) => c.getAttribute("data-id"))).toEqual(["a", "b", "c"]);
    const badges = [...container.querySelectorAll(".card.rf .fmt")].map((b) => b.textContent);
    expect(badges).toEqual(["T\u0442", "V", "T\u0442"]);

    fireEvent.click(screen.getByText("Serif"));
    expect([...container.querySelectorAll(".card.rf")].map((c) => c.getAttribute("data-id"))).toEqual(["a", "c"]);
    fireEvent.click(screen.getByText("Serif")); // again: cleared
    fireEvent.click(screen.getByText("Added"));
    expect([...container.querySelectorAll(".card.rf")].map((c) => c.getAttribute("data-id"))).toEqual(["a"]);
  });

  it("shows an unreachable catalogue in words in the list area only, with the inspector open beside it", async () => {
    const showError = vi.fn();
    const offline =
      "Couldn't load Google Fonts: error sending request for url (https://fonts.google.com/metadata/fonts): Could not resolve host: fonts.google.com";
    const { container } = render(<Harness store={answering(() => Promise.reject(offline))} inspector over={{ showError }} />);
    await settle();
    expect(container.querySelector(".web-failed p")?.textContent).toBe(
      "Couldn't reach fonts.google.com. Check your connection, then Try Again.",
    );
    expect(showError).not.toHaveBeenCalled();
  });

  it("reports a failed refresh over a shown list with the error toast, in words", async () => {
    let fail = false;
    const store = answering(async () => {
      if (fail) throw "Couldn't load the catalog: error sending request for url (https://api.fontshare.com/v2/fonts?limit=500): Couldn't connect to server";
      return CATALOGUE;
    });
    const showError = vi.fn();
    const { container } = render(<Harness store={store} provider="fontshare" over={{ showError }} />);
    await settle();
    fail = true;
    fireEvent.click(screen.getByTitle("Refresh the Fontshare catalog"));
    await settle();
    expect(showError.mock.calls).toEqual([["Couldn't reach api.fontshare.com. Check your connection, then Try Again."]]);
    expect(container.querySelectorAll(".card.rf")).toHaveLength(3);
    expect(container.querySelector(".web-failed")).toBeNull();
  });

  it("after a failed load shows its reason and Try Again, which asks anew with refresh and one spinner", async () => {
    const asks: Array<{ refresh: boolean; settle: (l: CatalogEntry[] | Error) => void }> = [];
    const store = new WebCatalogStore(
      (_provider, refresh) =>
        new Promise((resolve, reject) =>
          asks.push({ refresh, settle: (l) => (l instanceof Error ? reject(l.message) : resolve(l)) }),
        ),
    );
    const showError = vi.fn();
    const { container } = render(<Harness store={store} over={{ showError }} />);
    const chip = screen.getByTitle("Refresh the Google Fonts catalog");
    const spinners = () => container.querySelectorAll(".spin").length;
    const failed = () => container.querySelector(".web-failed p")?.textContent ?? null;

    asks[0].settle(new Error("Couldn't load the catalog: offline"));
    await settle();
    expect(failed()).toBe("Couldn't load the catalog: offline");
    expect(chip.textContent).toBe("");
    expect(spinners()).toBe(0);

    fireEvent.click(screen.getByText("Try Again"));
    expect(asks.map((a) => a.refresh)).toEqual([false, true]);
    expect(screen.queryByText("Try Again")).toBeNull();
    expect(spinners()).toBe(1);
    expect(chip.textContent).toBe("Loading…");
    asks[1].settle(new Error("Couldn't load the catalog: still offline"));
    await settle();
    expect(failed()).toBe("Couldn't load the catalog: still offline");
    expect(showError).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText("Try Again"));
    asks[2].settle(CATALOGUE);
    await settle();
    expect(failed()).toBeNull();
    expect(container.querySelectorAll(".card.rf")).toHaveLength(3);
    expect(chip.textContent).toBe("3 families");
  });

  it("moves the selection with the arrow keys, starting at the first entry, and not from a field", async () => {
    render(<Harness store={answering(CATALOGUE)} layout="list" />);
    await settle();
    const field = document.createElement("input");
    document.body.append(field);
    field.focus();
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(screen.getByTestId("selected").textContent).toBe("");
    field.blur();
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(screen.getByTestId("selected").textContent).toBe("a");
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "ArrowDown" });
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(screen.getByTestId("selected").textContent).toBe("c");
    field.remove();
  });

  it.each(["grid", "list"] as const)("in the %s layout the cards are rows of one grid: named by family and state, one Tab stop, the focus following the arrows", async (layout) => {
    const { container } = render(<Harness store={answering(CATALOGUE)} layout={layout} />);
    await settle();
    const grid = screen.getByRole("grid", { name: "Google Fonts families" });
    const stops = () =>
      [grid, ...grid.querySelectorAll<HTMLElement>("[tabindex], button")].filter((e) => e.tabIndex >= 0)
        .map((e) => (e === grid ? "grid" : e.getAttribute("aria-label")));
    expect(stops()).toEqual(["grid"]);
    expect([...container.querySelectorAll("[role=row]")].map((r) => r.getAttribute("aria-label"))).toEqual([
      "Alpha, In your library and active", "Beta, Not in your library", "Gamma, Not in your library",
    ]);
    // One add control per card, named by its family, so the cards' controls differ; the dot
    // that adds too keeps its tooltip and stays out of the tree.
    expect(screen.getAllByRole("button", { name: /to library and activate$/, hidden: true }).map((b) => b.getAttribute("aria-label"))).toEqual([
      "Add Beta to library and activate", "Add Gamma to library and activate",
    ]);
    expect([...container.querySelectorAll(".status.add")].map((d) => [d.getAttribute("title"), d.getAttribute("aria-hidden"), d.closest("[aria-hidden=true]") === d])).toEqual([
      ["Add to library and activate", "true", true], ["Add to library and activate", "true", true],
    ]);
    grid.focus();
    fireEvent.keyDown(grid, { key: "ArrowRight" });
    await settle();
    expect(document.activeElement?.getAttribute("data-id")).toBe("a");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    await settle();
    expect(document.activeElement?.getAttribute("data-id")).toBe("b");
    // The selected card and its controls are the stops now.
    expect(stops()).toEqual(["Beta, Not in your library", "Add Beta to library and activate"]);
  });

  it("Add pressed from the keyboard leaves the focus on its card while the family is added", async () => {
    const install = vi.fn(async () => undefined);
    const store = answering(CATALOGUE);
    const view = (installing: Set<string>) => <Harness store={store} over={{ install, installing }} />;
    const { container, rerender } = render(view(new Set()));
    await settle();
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    await settle();
    const card = container.querySelector<HTMLElement>('[data-id="b"]')!;
    const add = screen.getByRole("button", { name: "Add Beta to library and activate" });
    add.focus();
    fireEvent.click(add);
    expect(install).toHaveBeenCalledWith("google", ["b"]);
    expect(document.activeElement).toBe(card);
    // Busy: the button is disabled, and the card keeps the focus.
    rerender(view(new Set(["b"])));
    await settle();
    expect(document.activeElement).toBe(card);
  });

  it("adds from a card without selecting it; a double click on the status opens nothing", async () => {
    const install = vi.fn(async () => undefined);
    const openInspector = vi.fn();
    const { container } = render(<Harness store={answering(CATALOGUE)} over={{ install, openInspector }} />);
    await settle();
    const card = container.querySelector('[data-id="c"]')!;
    const status = card.querySelector(".status.add")!;
    const pressed = fireEvent.mouseDown(status);
    expect(pressed, "the press on the dot moves no focus").toBe(false);
    fireEvent.click(status);
    fireEvent.doubleClick(status);
    fireEvent.mouseDown(card.querySelector("button.add")!);
    fireEvent.click(card.querySelector("button.add")!);
    expect(install.mock.calls).toEqual([["google", ["c"]], ["google", ["c"]]]);
    expect(openInspector).not.toHaveBeenCalled();
    expect(screen.getByTestId("selected").textContent).toBe("");
    expect(container.querySelector('[data-id="a"] .status.on')?.getAttribute("title")).toBe("In your library and active");
    fireEvent.mouseDown(card);
    fireEvent.doubleClick(card);
    expect(screen.getByTestId("selected").textContent).toBe("c");
    expect(openInspector).toHaveBeenCalledOnce();
  });

  it("turns a family the native side could not add into a toast while shown", async () => {
    const showToast = vi.fn();
    const view = render(<Harness store={answering(CATALOGUE)} over={{ showToast }} />);
    await settle();
    act(() => {
      dispatchEvent("webfont://progress", { family: "Beta", done: 1, total: 2, error: null });
      dispatchEvent("webfont://progress", { family: "Gamma", done: 2, total: 2, error: "HTTP 403" });
    });
    expect(showToast.mock.calls).toEqual([[{ title: "Couldn't add Gamma", body: "HTTP 403" }]]);
    view.unmount();
    dispatchEvent("webfont://progress", { family: "Gamma", done: 2, total: 2, error: "HTTP 403" });
    expect(showToast).toHaveBeenCalledOnce();
  });
});

describe("web-font inspector", () => {
  const open = async (container: HTMLElement, id: string) => {
    fireEvent.mouseDown(container.querySelector(`[data-id="${id}"]`)!);
    await settle();
  };

  it("names a Font Squirrel family's styles by its archive's files and offers no embed code", async () => {
    const squirrel = [catalogEntry({ provider: "fontsquirrel", id: "lato", family: "Lato", designers: "Type Works", variants: ["Lato-Regular.ttf"] })];
    const styles = vi.fn(async () => ["Lato-BoldItalic.otf", "Lato.ttf"]);
    const { container } = render(<Harness store={answering(squirrel)} provider="fontsquirrel" inspector webfontStyles={styles} />);
    await settle();
    expect(screen.getByText("Select a font to preview its styles before adding it.")).not.toBeNull();
    await open(container, "lato");
    expect(styles).toHaveBeenCalledWith("fontsquirrel", "lato");
    expect([...container.querySelectorAll(".style-row .meta")].map((m) => m.textContent)).toEqual(["Bold Italic", "Regular"]);
    expect(screen.queryByTitle("Copy web embed code")).toBeNull();
    fireEvent.click(screen.getByText("Info"));
    expect(screen.getByText("Foundry")).not.toBeNull();
  });

  it("keeps the catalogue's styles when the archive lists none", async () => {
    const squirrel = [catalogEntry({ provider: "fontsquirrel", id: "x", family: "X", variants: ["X-Regular.ttf"] })];
    const { container } = render(
      <Harness store={answering(squirrel)} provider="fontsquirrel" inspector webfontStyles={async () => Promise.reject("offline")} />,
    );
    await settle();
    await open(container, "x");
    expect([...container.querySelectorAll(".style-row .meta")].map((m) => m.textContent)).toEqual(["Regular"]);
  });

  it("names its style picker and sample text as the library inspector does", async () => {
    const { container } = render(<Harness store={answering(CATALOGUE)} inspector />);
    await settle();
    await open(container, "b");
    fireEvent.click(screen.getByText("Tester"));
    expect(screen.getByLabelText("Style").tagName).toBe("SELECT");
    expect(screen.getByLabelText("Sample text").tagName).toBe("TEXTAREA");
    fireEvent.click(screen.getByText("Sizes"));
    expect(screen.getByLabelText("Style").tagName).toBe("SELECT");
  });

  it("copies the embed code with a toast, and shows the pill for a family in the library", async () => {
    const showToast = vi.fn();
    const showError = vi.fn();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { container } = render(<Harness store={answering(CATALOGUE)} inspector over={{ showToast, showError }} />);
    await settle();
    await open(container, "b");
    fireEvent.click(screen.getByTitle("Copy web embed code"));
    fireEvent.click(screen.getByText("Bunny Fonts (EU, GDPR-friendly)"));
    const code = '<link href="https://fonts.bunny.net/css?family=beta:400,700&display=swap" rel="stylesheet">\nfont-family: "Beta", sans-serif;';
    expect(writeText).toHaveBeenCalledWith(code);
    await settle();
    expect(showToast).toHaveBeenCalledWith({ title: "Copied", body: code }, 2000);
    expect(showError).not.toHaveBeenCalled();
    expect(screen.queryByText("Copy embed code")).toBeNull();
    expect(screen.getByText(/Add & Activate/)).not.toBeNull();
    await open(container, "a");
    expect(container.querySelector(".pill.in-library")?.textContent).toBe(" In your library");
  });

  it("shows the error toast and no \"Copied\" when the clipboard refuses the embed code", async () => {
    const showToast = vi.fn();
    const showError = vi.fn();
    const writeText = vi.fn(async () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { container } = render(<Harness store={answering(CATALOGUE)} inspector over={{ showToast, showError }} />);
    await settle();
    await open(container, "b");
    fireEvent.click(screen.getByTitle("Copy web embed code"));
    fireEvent.click(screen.getByText("Google Fonts"));
    await settle();
    expect(showToast).not.toHaveBeenCalled();
    expect(showError).toHaveBeenCalledOnce();
  });
});
