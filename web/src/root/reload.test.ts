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

  it("hands the family list over before the other lists answer, and only for the latest reload", async () => {
    let releaseCounts!: (v: typeof n.emptyCounts) => void;
    const counts = new Promise<typeof n.emptyCounts>((r) => (releaseCounts = r));
    const api = {
      listFamilies: vi.fn(async (f: { query?: string }) => [family(f.query || "All")]),
      counts: () => counts,
      groups: async () => [],
      smartFilters: async () => [],
      folders: async () => [],
      sharedLibraries: async () => [],
    } as unknown as CommandApi;
    const early: string[][] = [];
    const got: Lists[] = [];
    const load = createListLoader(api, (l) => got.push(l), vi.fn(), (f) => early.push(f.map((x) => x.name)));
    const done = load({ ...initialView, query: "Mono" });
    await vi.waitFor(() => expect(early).toEqual([["Mono"]]));
    expect(got).toEqual([]);
    releaseCounts(n.emptyCounts);
    await done;
    expect(got.map((l) => l.families.map((f) => f.name))).toEqual([["Mono"]]);

    // An overtaken reload hands over nothing, early or late.
    let releaseOld!: (v: FamilySummary[]) => void;
    (api.listFamilies as ReturnType<typeof vi.fn>).mockImplementationOnce(() => new Promise((r) => (releaseOld = r)));
    const old = load(initialView);
    await load({ ...initialView, query: "New" });
    releaseOld([family("Old")]);
    await old;
    expect(early).toEqual([["Mono"], ["New"]]);
    expect(got.map((l) => l.families.map((f) => f.name))).toEqual([["Mono"], ["New"]]);
  });

  it("reports a failure of another list after the early family list", async () => {
    const api = {
      listFamilies: async () => [family("Early")],
      counts: async () => {
        await Promise.resolve();
        throw "database is locked";
      },
      groups: async () => [],
      smartFilters: async () => [],
      folders: async () => [],
      sharedLibraries: async () => [],
    } as unknown as CommandApi;
    const calls: string[] = [];
    await createListLoader(
      api,
      () => calls.push("lists"),
      (e) => calls.push(`error ${e}`),
      () => calls.push("families"),
    )(initialView);
    expect(calls).toEqual(["families", "error database is locked"]);
  });
});

describe("list loader's side lists", () => {
  // An api whose side lists answer with the number of the read that made them (in `counts.all`),
  // so the lists handed over tell which read they came from.
  const countingApi = () => {
    let reads = 0;
    let failNext = false;
    let hold: Promise<void> | null = null;
    const api = {
      listFamilies: vi.fn(async (f: { query?: string }) => [family(f.query || "All")]),
      counts: vi.fn(async () => {
        const read = ++reads;
        if (hold) await hold;
        if (failNext) {
          failNext = false;
          throw "database is locked";
        }
        return { ...n.emptyCounts, all: read };
      }),
      groups: async () => [],
      smartFilters: async () => [],
      folders: async () => [],
      sharedLibraries: async () => [],
    } as unknown as CommandApi;
    return {
      api,
      reads: () => reads,
      failOnce: () => (failNext = true),
      holdReads: () => {
        let release!: () => void;
        hold = new Promise((r) => (release = r));
        return () => {
          hold = null;
          release();
        };
      },
    };
  };

  it("reads them at the first reload and after a library change, not for a search or another view", async () => {
    const t = countingApi();
    const got: Lists[] = [];
    const load = createListLoader(t.api, (l) => got.push(l), vi.fn());
    await load(initialView);
    await load({ ...initialView, query: "S" });
    await load({ ...initialView, query: "Se", view: "starred" });
    expect(t.reads()).toBe(1);
    expect(got.map((l) => [l.families[0].name, l.counts.all])).toEqual([["All", 1], ["S", 1], ["Se", 1]]);
    // A change noticed while nothing reloads is read by the next reload, whatever its view.
    load.libraryChanged();
    load.libraryChanged();
    await load({ ...initialView, query: "Ser" });
    await load({ ...initialView, query: "Seri" });
    expect(t.reads()).toBe(2);
    expect(got.slice(3).map((l) => [l.families[0].name, l.counts.all])).toEqual([["Ser", 2], ["Seri", 2]]);
  });

  it("owes them again when their reload was overtaken, failed, or began before the change", async () => {
    const t = countingApi();
    const got: Lists[] = [];
    const onError = vi.fn();
    const load = createListLoader(t.api, (l) => got.push(l), onError);
    await load(initialView);

    // A search overtakes the reload that reads the changed side lists: the search reads them.
    load.libraryChanged();
    const release = t.holdReads();
    const overtaken = load(initialView);
    const search = load({ ...initialView, query: "M" });
    release();
    await Promise.all([overtaken, search]);
    expect(got.map((l) => [l.families[0].name, l.counts.all])).toEqual([["All", 1], ["M", 3]]);

    // A failed read is read again by the next reload.
    load.libraryChanged();
    t.failOnce();
    await load({ ...initialView, query: "Mo" });
    expect(onError).toHaveBeenCalledWith("database is locked");
    await load({ ...initialView, query: "Mon" });
    expect(got.at(-1)!.counts.all).toBe(5);

    // A change noticed while the side lists are being read: they may predate it, so the next
    // reload reads them again.
    const held = t.holdReads();
    load.libraryChanged();
    const during = load(initialView);
    load.libraryChanged();
    held();
    await during;
    await load({ ...initialView, query: "Mono" });
    expect(got.slice(-2).map((l) => [l.families[0].name, l.counts.all])).toEqual([["All", 6], ["Mono", 7]]);
    expect(t.reads()).toBe(7);
  });
});

describe("list loader with answers out of order", () => {
  // Two reloads ("Old", then "New") whose family lists and other lists ("rest": all six other
  // reads of the reload) answer in the order given; the worker pool answers in any order.
  type Step = "old families" | "old rest" | "new families" | "new rest" | "start new";
  const orders: { name: string; steps: Step[]; handed: string[] }[] = [
    {
      name: "the old reload answers after the new one completed",
      steps: ["start new", "new families", "new rest", "old families", "old rest"],
      handed: ["families New", "lists New"],
    },
    {
      name: "the old family list arrives between the new family list and the new rest",
      steps: ["start new", "new families", "old families", "new rest", "old rest"],
      handed: ["families New", "lists New"],
    },
    {
      name: "the new rest answers before either family list",
      steps: ["start new", "new rest", "old rest", "new families", "old families"],
      handed: ["families New", "lists New"],
    },
    {
      name: "the old family list arrives before the new reload starts, its rest after",
      steps: ["old families", "start new", "new families", "new rest", "old rest"],
      handed: ["families Old", "families New", "lists New"],
    },
    {
      name: "the old reload completes before the new one starts",
      steps: ["old families", "old rest", "start new", "new rest", "new families"],
      handed: ["families Old", "lists Old", "families New", "lists New"],
    },
  ];

  it.each(orders)("$name", async ({ steps, handed }) => {
    const pending = new Map<string, (() => void)[]>();
    const later = <T>(key: string, value: T) =>
      new Promise<T>((resolve) => pending.set(key, [...(pending.get(key) ?? []), () => resolve(value)]));
    let current = "Old";
    const api = {
      listFamilies: (f: { query?: string }) => later(`${f.query} families`, [family(f.query!)]),
      counts: () => later(`${current} rest`, n.emptyCounts),
      groups: () => later(`${current} rest`, []),
      smartFilters: () => later(`${current} rest`, []),
      folders: () => later(`${current} rest`, []),
      sharedLibraries: () => later(`${current} rest`, []),
    } as unknown as CommandApi;
    const events: string[] = [];
    // What the page keeps, as the store keeps it: the early family list replaces the shown one,
    // the whole set replaces everything.
    let shown: string[] = [];
    const load = createListLoader(
      api,
      (l) => {
        events.push(`lists ${l.families[0].name}`);
        shown = l.families.map((f) => f.name);
      },
      (e) => events.push(`error ${e}`),
      (f) => {
        events.push(`families ${f[0].name}`);
        shown = f.map((x) => x.name);
      },
    );
    const runs = [load({ ...initialView, query: "Old" })];
    // Lets every answer released so far run through the loader's promise chains.
    const settle = async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    };
    await settle();
    for (const step of steps) {
      if (step === "start new") {
        current = "New";
        runs.push(load({ ...initialView, query: "New" }));
      } else {
        const [who, what] = step.split(" ");
        for (const release of pending.get(`${who[0].toUpperCase()}${who.slice(1)} ${what}`) ?? []) release();
      }
      await settle();
    }
    await Promise.all(runs);
    expect(events).toEqual(handed);
    expect(shown).toEqual(["New"]);
  });
});
