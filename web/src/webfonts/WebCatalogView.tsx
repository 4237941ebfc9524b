// A web source's catalogue in place of the library list: filter chips, sort and refresh, and the
// virtualised grid or list of its families with their previews.
import "./webfonts.css";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { RefreshCw } from "lucide-react";
import { onEvent } from "../bridge/events";
import { webProviders } from "../constants/tables";
import { Spinner } from "../ui/icons";
import { useKeyLayer } from "../ui/keyPath";
import type { WebViewProps } from "./props";
import {
  arrowTarget, builtRange, catalogFailureText, catalogGeometry, itemPosition, presentCategories, scrollToShow,
  shownEntries, SORT_ORDERS, type SortOrder,
} from "./model";
import { useWebCatalog, webCatalogStore, type WebCatalogStore } from "./store";
import { WebFontCard, type CardHandlers } from "./WebFontCard";

export const providerName = (provider: string): string => webProviders.find((p) => p.id === provider)?.name ?? provider;

const isField = (el: Element | null): boolean =>
  !!el &&
  (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" ||
    (el instanceof HTMLElement && el.isContentEditable));

/** One view per provider: the root keys it by provider, so a new source starts with fresh filters. */
export function WebCatalogView(p: WebViewProps & { store?: WebCatalogStore }) {
  const store = p.store ?? webCatalogStore;
  const entries = useWebCatalog(p.provider, store);
  // With no entries, a settled failed request shows its reason in place of the spinner, and only
  // there: no error toast repeats it.
  const failure = entries === undefined && !store.isPending(p.provider) ? store.failureOf(p.provider) : undefined;
  const [category, setCategory] = useState<string | null>(null);
  const [addedOnly, setAddedOnly] = useState(false);
  const [sort, setSort] = useState<SortOrder>("popular");
  const [refreshing, setRefreshing] = useState(false);
  const [box, setBox] = useState({ width: 800, height: 800 });
  const [top, setTop] = useState(0);
  const [node, setNode] = useState<HTMLDivElement | null>(null);

  const shown = useMemo(
    () => shownEntries(entries ?? [], { category, addedOnly, query: p.query, sort }),
    [entries, category, addedOnly, p.query, sort],
  );
  const categories = useMemo(() => presentCategories(entries ?? []), [entries]);
  const grid = p.layout === "grid";
  const g = catalogGeometry(grid, box.width, p.size, shown.length);
  const [first, end] = builtRange(top, box.height, g, shown.length);

  useLayoutEffect(() => {
    if (!node || typeof ResizeObserver === "undefined") return undefined;
    const measure = () => setBox({ width: node.clientWidth, height: node.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(node);
    return () => ro.disconnect();
  }, [node]);

  // Latest values for the window's key handler and the cards' handlers.
  const latest = useRef({ p, shown, columns: g.columns });
  latest.current = { p, shown, columns: g.columns };
  const handlers = useMemo<CardHandlers>(
    () => ({
      select: (e) => latest.current.p.setSelected(e),
      open: (e) => {
        latest.current.p.setSelected(e);
        latest.current.p.openInspector();
      },
      add: (e) => void latest.current.p.install(e.provider, [e.id]),
    }),
    [],
  );

  // The selected family scrolls into sight when the selection changes.
  const selectedId = p.selected?.id ?? null;
  const selectedIndex = selectedId === null ? -1 : shown.findIndex((e) => e.id === selectedId);
  const geometry = useRef(g);
  geometry.current = g;
  useEffect(() => {
    if (!node || selectedIndex < 0) return;
    const to = scrollToShow(selectedIndex, geometry.current, node.scrollTop, node.clientHeight);
    if (to !== null) node.scrollTop = to;
    // Only a new selection scrolls; a new layout keeps the user's position.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedId, node]);

  // The arrow keys, as the window leaves them to the view shown (not from a text field).
  useKeyLayer("view", (e) => {
    if (!["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"].includes(e.key)) return false;
    if (e.metaKey || e.ctrlKey || e.altKey || isField(document.activeElement)) return false;
    const { p: props, shown: list, columns } = latest.current;
    const current = props.selected ? list.findIndex((x) => x.id === props.selected?.id) : -1;
    const to = arrowTarget(e.key, current, columns, list.length);
    if (to === null) return false;
    e.preventDefault();
    props.setSelected(list[to]);
    return true;
  });

  // Like the library's list, the catalogue is one stop of the Tab order: the selected family's
  // card when it is drawn, else the list itself. While the focus is in the list it follows the
  // selected family.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!node || !active || !node.contains(active)) return;
    const want = selectedId === null ? null : [...node.querySelectorAll<HTMLElement>("[data-id]")].find((e) => e.dataset.id === selectedId);
    const holder = active.closest<HTMLElement>("[data-id]");
    if (holder === (want ?? null) && (holder !== null || active === node)) return;
    (want ?? node).focus({ preventScroll: true });
  });

  // Families the native side could not add, while the view is shown.
  useEffect(
    () =>
      onEvent("webfont://progress", (progress) => {
        if (progress.error !== null) latest.current.p.showToast({ title: `Couldn't add ${progress.family}`, body: progress.error });
      }),
    [],
  );

  const refresh = useCallback(() => {
    setRefreshing(true);
    store
      .load(p.provider, true)
      .catch((e: unknown) => {
        // Without entries the list area shows the failure; over a shown list only a toast can.
        if (store.entriesOf(p.provider) !== undefined) latest.current.p.showError(catalogFailureText(e));
      })
      .finally(() => setRefreshing(false));
  }, [store, p.provider]);

  const cards: ReactElement[] = [];
  let selectedDrawn = false;
  for (let i = first; i < end; i++) {
    const entry = shown[i];
    selectedDrawn ||= entry.id === selectedId;
    const at = itemPosition(i, g);
    cards.push(
      <WebFontCard
        key={entry.id}
        index={i}
        entry={entry}
        grid={grid}
        selected={entry.id === selectedId}
        busy={p.installing.has(entry.id)}
        sample={p.sample}
        size={p.size}
        top={at.top}
        left={at.left}
        width={g.itemWidth}
        height={g.itemHeight}
        handlers={handlers}
      />,
    );
  }

  return (
    <div className="web-view" data-provider={p.provider} data-shown={entries ? shown.length : undefined}>
      <div className="filters">
        <button className={`chip${category === null ? " on" : ""}`} onClick={() => setCategory(null)}>
          All
        </button>
        {categories.map((c) => (
          <button key={c} className={`chip${category === c ? " on" : ""}`} onClick={() => setCategory(category === c ? null : c)}>
            {c}
          </button>
        ))}
        <button className={`chip${addedOnly ? " on" : ""}`} onClick={() => setAddedOnly(!addedOnly)}>
          Added
        </button>
        <span className="grow" />
        <select className="chip sort" value={sort} onChange={(e) => setSort(e.target.value as SortOrder)} aria-label="Sort">
          {SORT_ORDERS.map((o) => (
            <option key={o.key} value={o.key}>
              {o.label}
            </option>
          ))}
        </select>
        <button className="chip refresh" title={`Refresh the ${providerName(p.provider)} catalog`} onClick={refresh}>
          {/* Without entries the list area's spinner is the only one. */}
          <RefreshCw size={12} className={refreshing && entries ? "spin" : undefined} />
          {entries ? `${entries.length.toLocaleString("en-US")} families` : failure ? null : "Loading…"}
        </button>
      </div>
      {failure ? (
        <div className="web-failed" role="alert">
          <p>{catalogFailureText(failure.error)}</p>
          <button className="btn" onClick={refresh}>
            Try Again
          </button>
        </div>
      ) : entries === undefined ? (
        <div className="web-loading">
          <Spinner size={22} className="spin" />
        </div>
      ) : (
        <div
          className={`list${grid ? " grid" : ""}`}
          ref={setNode}
          onScroll={(e) => setTop(e.currentTarget.scrollTop)}
          role="grid"
          aria-label={`${providerName(p.provider)} families`}
          aria-rowcount={shown.length}
          tabIndex={selectedDrawn ? -1 : 0}
        >
          <div className="list-inner" role="rowgroup" style={{ height: g.height }}>
            {cards}
          </div>
        </div>
      )}
    </div>
  );
}

