// The window's state of the library: the view, the seven lists, the selection and the focus,
// reloaded as the view and the library change.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { commandApi } from "../bridge/commands";
import * as n from "../bridge/normalise";
import { initialView, viewKey, type LibraryView } from "../library/view";
import { listMetrics, preloadDrawnFaces } from "../list/FamilyList";
import { arrowStep, arrowTarget } from "../list/layout";
import type { Layout } from "../prefs/usePreference";
import type { ViewSetter } from "../toolbar/Toolbar";
import type { ShowError } from "../ui/toasts";
import type { ArrowKey } from "./keyboard";
import { createListLoader, ReloadScheduler, type Lists } from "./reload";

export type SelectMode = "only" | "toggle" | "range";

const emptyLists: Lists = {
  families: [],
  counts: n.emptyCounts,
  collections: [],
  tags: [],
  smartFilters: [],
  folders: [],
  shared: [],
};

export function useLibraryStore(showError: ShowError) {
  const [view, setViewState] = useState<LibraryView>(initialView);
  const [lists, setLists] = useState<Lists>(emptyLists);
  const [loaded, setLoaded] = useState(false);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [focus, setFocus] = useState<string | null>(null);
  const { families } = lists;

  // Latest values for callbacks that outlive a render (events, timers, the key handler).
  const latest = useRef({ view, lists, selection, focus });
  latest.current = { view, lists, selection, focus };

  // The lists of the last completed reload: a failed reload goes back to them.
  const completed = useRef<Lists>(emptyLists);
  const applyLists = useCallback((l: Lists) => {
    completed.current = l;
    setLists(l);
    setLoaded(true);
  }, []);
  const loadLists = useMemo(
    () =>
      createListLoader(
        commandApi,
        applyLists,
        (e) => {
          setLists(completed.current);
          showError(e);
        },
        (f) => {
          preloadDrawnFaces(f);
          setLists((l) => ({ ...l, families: f }));
        },
      ),
    [applyLists, showError],
  );
  const scheduler = useMemo(
    () => new ReloadScheduler(() => void loadLists(latest.current.view)),
    [loadLists],
  );
  useEffect(() => () => scheduler.cancel(), [scheduler]);

  const currentViewKey = viewKey(view);
  useEffect(() => {
    scheduler.viewChanged(latest.current.view.query);
  }, [currentViewKey, scheduler]);

  const libraryChanged = useCallback(() => {
    loadLists.libraryChanged();
    scheduler.libraryChanged();
  }, [loadLists, scheduler]);

  const setView = useCallback<ViewSetter>((next) => {
    setViewState((v) => ({ ...v, ...next }));
  }, []);
  /** Changes view and id; the search text and filters stay. */
  const selectView = useCallback(
    (name: string, id?: number) => setViewState((v) => ({ ...v, view: name, id })),
    [],
  );

  // Selection follows the list; a picked family becomes the focus when it arrives.
  const pendingPick = useRef<string | null>(null);
  useEffect(() => {
    const names = new Set(families.map((f) => f.name));
    setSelection((s) => {
      const kept = [...s].filter((x) => names.has(x));
      return kept.length === s.size ? s : new Set(kept);
    });
    setFocus((f) => (f !== null && !names.has(f) ? null : f));
    const pick = pendingPick.current;
    if (pick !== null && names.has(pick)) {
      pendingPick.current = null;
      setFocus(pick);
      setSelection(new Set([pick]));
    }
  }, [families]);

  const pickFamily = useCallback(
    (name: string, system: boolean) => {
      pendingPick.current = name;
      const next: LibraryView = { query: "", view: system ? "system" : "all", variableOnly: false };
      // The same view again changes nothing, so ask for the list that will carry the family.
      if (viewKey(next) === viewKey(latest.current.view)) scheduler.viewChanged("");
      else setViewState(next);
    },
    [scheduler],
  );

  /** The families an action applies to, given the family under the pointer. */
  const targetFamilies = useCallback((name?: string): string[] => {
    const { selection: sel, lists: l } = latest.current;
    if (name !== undefined && !sel.has(name)) return [name];
    return l.families.filter((f) => sel.has(f.name)).map((f) => f.name);
  }, []);

  const select = useCallback((name: string, mode: SelectMode) => {
    setFocus(name);
    setSelection((s) => {
      if (mode === "toggle") {
        const next = new Set(s);
        if (next.has(name)) next.delete(name);
        else next.add(name);
        return next;
      }
      if (mode === "range") {
        const list = latest.current.lists.families.map((f) => f.name);
        const from = list.indexOf(latest.current.focus ?? name);
        const to = list.indexOf(name);
        if (from < 0 || to < 0) return new Set([name]);
        return new Set(list.slice(Math.min(from, to), Math.max(from, to) + 1));
      }
      return new Set([name]);
    });
  }, []);

  const selectAll = useCallback(
    () => setSelection(new Set(latest.current.lists.families.map((f) => f.name))),
    [],
  );
  const clearSelection = useCallback(() => setSelection(new Set()), []);
  /**
   * After a removal the focus stays on a family that is left, else moves to the family after
   * the removed ones (the one before them at the end of the list), which is selected alone.
   * The removed families leave the list at once, ahead of the reload: the focused row goes in
   * the same step as the focus moves on, so a screen reader learns that the row it was on is
   * gone before it reads the next (in the other order Orca reads nothing, as it looks at the
   * former row to tell what changed). The library's count goes down with them, so a list the
   * removal empties shows the empty state it will show after the reload.
   */
  const focusAfterRemoval = useCallback((removed: string[]) => {
    const { lists: l, focus: f } = latest.current;
    const gone = new Set(removed);
    setLists((now) => ({
      ...now,
      families: now.families.filter((x) => !gone.has(x.name)),
      counts: { ...now.counts, all: Math.max(0, now.counts.all - removed.length) },
    }));
    setSelection((s) => {
      const kept = [...s].filter((x) => !gone.has(x));
      return kept.length === s.size ? s : new Set(kept);
    });
    if (f !== null && !gone.has(f) && l.families.some((x) => x.name === f)) return;
    const at = l.families.findIndex((x) => x.name === (f !== null && gone.has(f) ? f : removed.find((r) => l.families.some((x) => x.name === r))));
    const left = (x: { name: string }) => !gone.has(x.name);
    const next = at < 0 ? undefined : (l.families.slice(at).find(left) ?? l.families.slice(0, at).reverse().find(left));
    setFocus(next?.name ?? null);
    setSelection(next ? new Set([next.name]) : new Set());
  }, []);

  /** Moves the focus with an arrow key; Shift adds the family reached to the selection. */
  const moveFocus = useCallback((key: ArrowKey, shift: boolean, layout: Layout) => {
    const list = latest.current.lists.families;
    const at = list.findIndex((f) => f.name === latest.current.focus);
    const to = arrowTarget(at, list.length, arrowStep(key, layout, listMetrics.columns));
    if (to === null) return;
    const next = list[to].name;
    setFocus(next);
    setSelection((s) => (shift ? new Set([...s, next]) : new Set([next])));
  }, []);

  /** The state as it is now, for callbacks that run outside a render. */
  const current = useCallback(() => latest.current, []);

  return {
    view, setView, selectView, ...lists, loaded, selection, focus,
    libraryChanged, pickFamily, targetFamilies, select, selectAll, clearSelection, focusAfterRemoval, moveFocus, current,
  };
}

export type LibraryStore = ReturnType<typeof useLibraryStore>;
