import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import type { CatalogEntry } from "../bridge/types";
import { catalogEntry } from "../test/catalog";
import { LIBRARY_CHANGE_DELAY_MS, useWebCatalog, WebCatalogStore } from "./store";

/** A native side whose answers the test gives, one pending request per call. */
function fakeNative() {
  const calls: Array<{ provider: string; refresh: boolean; resolve: (l: CatalogEntry[]) => void; reject: (e: unknown) => void }> = [];
  let changed: () => void = () => undefined;
  const store = new WebCatalogStore(
    (provider, refresh) =>
      new Promise<CatalogEntry[]>((resolve, reject) => {
        calls.push({ provider, refresh, resolve, reject });
      }),
    (fn) => {
      changed = fn;
    },
  );
  return { store, calls, libraryChanged: () => changed() };
}

const settle = () => act(async () => {
  await Promise.resolve();
  await Promise.resolve();
});

function Probe(p: { store: WebCatalogStore; provider: string }) {
  const entries = useWebCatalog(p.provider, p.store);
  return <div data-testid="n">{entries === undefined ? "none" : entries.map((e) => e.id).join(",")}</div>;
}

describe("web catalogue store", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("hands back the stored request; a refresh or a forced load asks anew", async () => {
    const { store, calls } = fakeNative();
    const first = store.load("google");
    expect(store.load("google")).toBe(first);
    calls[0].resolve([catalogEntry()]);
    await first;
    expect(store.load("google")).toBe(first);
    store.load("google", true);
    store.load("google", false, true);
    expect(calls.map((c) => c.refresh)).toEqual([false, true, false]);
  });

  it("keeps a failure for a view opened again, without a new call", async () => {
    const { store, calls } = fakeNative();
    const view = render(<Probe store={store} provider="fontsquirrel" />);
    calls[0].reject("Couldn't load the catalog: offline");
    await settle();
    expect(store.failureOf("fontsquirrel")).toEqual({ error: "Couldn't load the catalog: offline" });
    view.unmount();
    const { getByTestId } = render(<Probe store={store} provider="fontsquirrel" />);
    await settle();
    expect(store.failureOf("fontsquirrel")).toEqual({ error: "Couldn't load the catalog: offline" });
    expect(calls).toHaveLength(1);
    expect(getByTestId("n").textContent).toBe("none");
  });

  it("drops an older answer that arrives after a newer one", async () => {
    const { store, calls } = fakeNative();
    const older = store.load("google");
    const newer = store.load("google", true);
    calls[1].resolve([catalogEntry({ id: "new" })]);
    await newer;
    calls[0].resolve([catalogEntry({ id: "old" })]);
    await older;
    expect(store.entriesOf("google")?.map((e) => e.id)).toEqual(["new"]);
  });

  it("reloads 400 ms after the last library change every catalogue with entries or a failed request", async () => {
    const { store, calls, libraryChanged } = fakeNative();
    const { getByTestId } = render(<Probe store={store} provider="google" />);
    calls[0].resolve([catalogEntry({ id: "inter" })]);
    store.load("fontshare").catch(() => undefined);
    calls[1].reject("offline");
    await settle();
    expect(getByTestId("n").textContent).toBe("inter");

    libraryChanged();
    vi.advanceTimersByTime(LIBRARY_CHANGE_DELAY_MS - 1);
    libraryChanged(); // restarts the wait
    vi.advanceTimersByTime(LIBRARY_CHANGE_DELAY_MS - 1);
    expect(calls).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(calls.slice(2).map((c) => [c.provider, c.refresh])).toEqual([["google", false], ["fontshare", false]]);

    calls[2].resolve([catalogEntry({ id: "inter", installed: true })]);
    await settle();
    expect(store.entriesOf("google")?.[0].installed).toBe(true);
  });
});
