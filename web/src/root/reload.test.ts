import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandApi } from "../bridge/commands";
import * as n from "../bridge/normalise";
import type { FamilySummary } from "../bridge/types";
import { initialView } from "../library/view";
import { createListLoader, ReloadScheduler, type Lists } from "./reload";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("ReloadScheduler", () => {
  it("turns a burst of library changes into one reload 80 ms after the last", () => {
    const run = vi.fn();
    const s = new ReloadScheduler(run);
    for (let i = 0; i < 10; i++) {
      s.libraryChanged();
      vi.advanceTimersByTime(50);
    }
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(29);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("waits 120 ms after the last change of a search text and reloads at once when it is cleared", () => {
    const run = vi.fn();
    const s = new ReloadScheduler(run);
    for (const q of ["s", "se", "ser", "seri", "serif"]) {
      s.viewChanged(q);
      vi.advanceTimersByTime(100);
    }
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(20);
    expect(run).toHaveBeenCalledTimes(1);
    s.viewChanged("serif ");
    s.viewChanged("");
    expect(run).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(500);
    expect(run).toHaveBeenCalledTimes(2);
  });
});

const family = (name: string): FamilySummary => ({ ...n.familySummary({ name })! });

describe("list loader", () => {
  it("drops the answer of a reload that a later one overtook, even when it arrives last", async () => {
    let releaseSlow!: (v: FamilySummary[]) => void;
    const answers = [
      new Promise<FamilySummary[]>((r) => (releaseSlow = r)),
      Promise.resolve([family("New")]),
    ];
    const api = {
      listFamilies: vi.fn(() => answers.shift()!),
      counts: async () => n.emptyCounts,
      groups: async () => [],
      smartFilters: async () => [],
      folders: async () => [],
      sharedLibraries: async () => [],
    } as unknown as CommandApi;
    const got: Lists[] = [];
    const onError = vi.fn();
    const load = createListLoader(api, (l) => got.push(l), onError);
    const first = load(initialView);
    await load({ ...initialView, query: "new" });
    releaseSlow([family("Old")]);
    await first;
    expect(got.map((l) => l.families.map((f) => f.name))).toEqual([["New"]]);
    expect(onError).not.toHaveBeenCalled();
  });

  it("asks for no family list in a web catalogue view and reports a failure", async () => {
    const listFamilies = vi.fn();
    const api = {
      listFamilies,
      counts: async () => {
        throw "database is locked";
      },
      groups: async () => [],
      smartFilters: async () => [],
      folders: async () => [],
      sharedLibraries: async () => [],
    } as unknown as CommandApi;
    const onError = vi.fn();
    const onLists = vi.fn();
    await createListLoader(api, onLists, onError)({ ...initialView, view: "google" });
    expect(listFamilies).not.toHaveBeenCalled();
    expect(onLists).not.toHaveBeenCalled();
    expect(onError).toHaveBeenCalledWith("database is locked");
  });
});
