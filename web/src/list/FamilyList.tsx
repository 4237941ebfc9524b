// The families of the current view as a virtualised table or grid.
import "./list.css";
import {
  useCallback, useEffect, useId, useImperativeHandle, useLayoutEffect, useMemo, useReducer, useRef, useState, type Ref, type UIEvent,
} from "react";
import type { FamilySummary } from "../bridge/types";
import type { Layout } from "../prefs/usePreference";
import { libraryFaceLoader, LoadGate, type LibraryFaceLoader } from "../faces/loader";
import { iconGlyphs } from "../faces/preview";
import { onAnnounce } from "../ui/announce";
import type { EmptyHint } from "./emptyHint";
import { EmptyState } from "./EmptyState";
import { FamilyCard, familyLabel, FamilyRow, type ItemHandlers } from "./FamilyItem";
import {
  cardPosition, FAST_QUIET_MS, gridGeometry, rowHeight, ScrollSpeed, scrollIntoView, visibleCards,
  visibleRows,
} from "./layout";

export interface FamilyListProps {
  families: FamilySummary[];
  loaded: boolean;
  emptyHint: EmptyHint;
  sample: string;
  size: number;
  layout: Layout;
  selection: ReadonlySet<string>;
  focus: string | null;
  onSelect: (name: string, mode: "only" | "toggle" | "range") => void;
  onOpen: (name: string) => void;
  onToggleActive: (family: FamilySummary) => void;
  onStar: (family: FamilySummary) => void;
  onContextMenu: (name: string, x: number, y: number) => void;
  addFonts: () => void;
  /** The names a drag that starts on a family carries. */
  dragNames: (name: string) => string[];
  /**
   * Words a screen reader hears after the focused family's name as its element takes the focus
   * (what a removal did, the focus having moved on to this family); a new id for each time. With
   * `take` the list takes the focus for them wherever it was (a removal from the inspector, whose
   * controls now act on the next family); else only a focus in the list moves.
   */
  focusWords?: FocusWords | null;
}

export interface FocusWords {
  id: number;
  text: string;
  take?: boolean;
}

/**
 * What the root needs of the list as drawn now: the grid's number of columns (for the arrow
 * keys), the index range it would draw of a list of `count` families at its current size and
 * scroll position, and whether it may start face loads (not while scrolling fast).
 */
export const listMetrics = {
  columns: 1,
  drawnRange: (_count: number): [number, number] => [0, 0],
  mayLoad: true,
};

/**
 * Starts the loads of the default faces that the list will draw of a family list that has just
 * arrived, before the page renders it: the faces' requests then run while the rows are built,
 * instead of after. The rows ask for the same faces when they appear and find them loading.
 */
export function preloadDrawnFaces(families: readonly FamilySummary[], loader: Pick<LibraryFaceLoader, "load" | "isLoaded"> = libraryFaceLoader): void {
  if (!listMetrics.mayLoad) return;
  const [from, to] = listMetrics.drawnRange(families.length);
  for (let i = from; i < to; i++) {
    const id = families[i].defaultId;
    if (id > 0 && !loader.isLoaded(id)) void loader.load(id);
  }
}

/** What the root reaches of the drawn list: its frame, and the drawn element of a family. */
export interface FamilyListHandle {
  frame(): HTMLElement | null;
  item(name: string): HTMLElement | null;
}

export interface FamilyListExtraProps {
  addFolder?: () => void;
  handle?: Ref<FamilyListHandle>;
}

/** The family whose element carries the focus words, and the label that element was made for. */
interface Described {
  id: number;
  name: string;
  label: string;
  text: string;
}

export function FamilyList(p: FamilyListProps & FamilyListExtraProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [box, setBox] = useState({ width: 800, height: 800 });
  const [top, setTop] = useState(0);
  const [fast, setFast] = useState(false);
  // Rows learn of fast scrolling through the gate, so its start and end redraw none of them.
  // Faces that arrive meanwhile wait (held) and join the page when it ends.
  const [gate] = useState(() => new LoadGate());
  const held = useRef<(() => void) | null>(null);
  const speed = useRef(new ScrollSpeed());
  const quiet = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [glyphVersion, glyphsChanged] = useReducer((x: number) => x + 1, 0);
  const headId = useId();
  useEffect(() => iconGlyphs.subscribe(glyphsChanged), []);

  // Handlers stay the same object across renders so rows redraw only for their own inputs.
  const latest = useRef(p);
  latest.current = p;
  const handlers = useMemo<ItemHandlers>(
    () => ({
      onSelect: (n, m) => latest.current.onSelect(n, m),
      onOpen: (n) => latest.current.onOpen(n),
      onToggleActive: (f) => latest.current.onToggleActive(f),
      onStar: (f) => latest.current.onStar(f),
      onContextMenu: (n, x, y) => latest.current.onContextMenu(n, x, y),
      dragNames: (n) => latest.current.dragNames(n),
    }),
    [],
  );

  const [node, setNode] = useState<HTMLDivElement | null>(null);
  // The scroll element made anew for a new count (below) starts where the former one was.
  const carryTop = useRef<number | null>(null);
  // The scroll element is new whenever the list comes back after the empty state: the drawn
  // part follows its own position (the top), not the one the former element had scrolled to.
  const attach = useCallback((n: HTMLDivElement | null) => {
    ref.current = n;
    setNode(n);
    if (n) {
      if (carryTop.current !== null) n.scrollTop = carryTop.current;
      carryTop.current = null;
      setTop(n.scrollTop);
      speed.current = new ScrollSpeed();
    }
  }, []);
  useLayoutEffect(() => {
    if (!node || typeof ResizeObserver === "undefined") return undefined;
    const measure = () => {
      const w = node.clientWidth;
      const h = node.clientHeight;
      if (w > 0 && h > 0) setBox((b) => (b.width === w && b.height === h ? b : { width: w, height: h }));
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(node);
    return () => ro.disconnect();
  }, [node]);

  const endFast = () => {
    held.current?.();
    held.current = null;
    gate.set(true);
    setFast(false);
  };
  useEffect(() => () => {
    if (quiet.current) clearTimeout(quiet.current);
    held.current?.();
  }, []);

  const onScroll = (e: UIEvent<HTMLDivElement>) => {
    const t = e.currentTarget.scrollTop;
    setTop(t);
    if (speed.current.sample(t, performance.now())) {
      gate.set(false);
      held.current ??= libraryFaceLoader.hold();
      setFast(true);
    }
    if (quiet.current) clearTimeout(quiet.current);
    quiet.current = setTimeout(endFast, FAST_QUIET_MS);
  };

  const grid = p.layout === "grid";
  const count = p.families.length;
  const geo = gridGeometry(box.width, p.size, count);
  const rowH = rowHeight(p.size);
  listMetrics.columns = grid ? geo.columns : 1;
  listMetrics.mayLoad = !fast;
  listMetrics.drawnRange = grid
    ? (n) => visibleCards(top, box.height, gridGeometry(box.width, p.size, n), n)
    : (n) => visibleRows(top, box.height, rowH, n);

  // The focused family is scrolled into view when the focus changes.
  useEffect(() => {
    const node = ref.current;
    if (!node || p.focus === null) return;
    const i = latest.current.families.findIndex((f) => f.name === p.focus);
    if (i < 0) return;
    const itemTop = grid ? cardPosition(i, geo).top : i * rowH;
    const itemH = grid ? geo.cardHeight : rowH;
    // The table's header sits above the scrolling rows, outside the measured scroll area.
    const to = scrollIntoView(itemTop, itemH, node.scrollTop, node.clientHeight);
    if (to !== null) {
      node.scrollTop = to;
      setTop(to);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.focus]);

  // The list is one stop of the Tab order: the focused family's row or card when it is drawn,
  // else the scrolling part of the list (so the keyboard can scroll it). While the focus is
  // inside the list it follows the focused family, also when scrolling hands that family's
  // element to another family.
  const frame = useRef<HTMLDivElement | null>(null);
  const itemOf = (name: string) =>
    [...(frame.current?.querySelectorAll<HTMLElement>("[data-family]") ?? [])].find((e) => e.dataset.family === name) ?? null;
  useImperativeHandle(p.handle, () => ({ frame: () => frame.current, item: itemOf }), []);
  // The element that last held the focus in the list or its empty state: when a new list takes
  // it away (a removed family's row, a family's element made anew for its new state, the list and
  // the empty state replacing each other), the focus has fallen out of the list and is put back:
  // on the focused family, else the list's own stop, or the empty state's first control.
  const holder = useRef<Element | null>(null);
  // The label each drawn family's element was made for.
  const keyLabels = useRef(new Map<string, string>());
  // The last words whose request to take the focus was served.
  const taken = useRef(p.focusWords?.id);
  const emptyFocus = useRef<HTMLElement | null>(null);
  const setEmptyFocus = useCallback((e: HTMLElement | null) => {
    emptyFocus.current = e;
  }, []);
  const empty = p.loaded && count === 0;
  useLayoutEffect(() => {
    const words = p.focusWords;
    const take = !!words?.take && words.id !== taken.current;
    if (words) taken.current = words.id;
    const el = frame.current;
    const scroller = ref.current;
    const active = document.activeElement;
    const fell = (!active || active === document.body) && !!holder.current && !holder.current.isConnected;
    const old = holder.current as HTMLElement | null;
    holder.current = null;
    if (empty) {
      const target = emptyFocus.current;
      if (target && (fell || take)) target.focus({ preventScroll: true });
      const now = document.activeElement;
      if (now && target?.closest(".empty-hint")?.contains(now)) holder.current = now;
      return;
    }
    if (!el || !scroller || !active || !(el.contains(active) || fell || take)) return;
    if (fell && old) {
      // A control of the family's old element (its dot or star): the same control of its fresh one.
      const row = old.closest<HTMLElement>("[data-family]");
      const control = row && old !== row ? ["act-dot", "star"].find((c) => old.classList.contains(c)) : undefined;
      const same = control ? itemOf(row!.dataset.family!)?.querySelector<HTMLElement>(`.${control}`) : null;
      if (same) {
        same.focus({ preventScroll: true });
        holder.current = same;
        return;
      }
    }
    const want = p.focus === null ? null : itemOf(p.focus);
    const item = active.closest<HTMLElement>("[data-family]");
    if (item === want && (item !== null || active === scroller)) {
      holder.current = active;
      return;
    }
    (want ?? scroller).focus({ preventScroll: true });
    holder.current = document.activeElement;
  });

  // The grid is named with its number of families, and a screen reader keeps the first name it
  // read of an element (the engine tells it of no new name). So a new count gets the grid a
  // fresh element, read afresh, whenever the focus is out of the list: at once (a search, a view
  // switch), else as soon as the focus has left it. Never under the focus, which stays on the
  // element it is on.
  const [made, setMade] = useState({ key: 0, count });
  const focusOut = () => {
    const active = typeof document === "undefined" ? null : document.activeElement;
    return !(active && frame.current?.contains(active));
  };
  const makeAnew = () => {
    carryTop.current = ref.current?.scrollTop ?? null;
    // The elements that go had no focus: it has not fallen out of the list. (A focus in the
    // empty state that the list replaces has fallen, and is put back on the list.)
    if (!holder.current?.closest(".empty-hint")) holder.current = null;
    const now = latest.current.families.length;
    setMade((m) => (m.count === now ? m : { key: m.key + 1, count: now }));
  };
  if (made.count !== count && focusOut()) makeAnew();

  // Words heard after the focused family's name. The engine tells a screen reader of no
  // description given to an element it already knows, and the reader keeps what it read of one:
  // so the family gets a fresh element carrying the words, which takes the focus where the list
  // had it. Once that element loses the focus, its family's state changes or other words are
  // said, the family gets a fresh element without them: it is never read again with old words.
  // An emptied list gives the words to the empty state's element that takes the focus, alike.
  const wordsId = useId();
  const [described, setDescribed] = useState<Described | null>(null);
  const [emptyWords, setEmptyWords] = useState<{ id: number; text: string } | null>(null);
  const [wordsSeen, setWordsSeen] = useState(p.focusWords?.id);
  if (p.focusWords && p.focusWords.id !== wordsSeen) {
    setWordsSeen(p.focusWords.id);
    const f = p.focus === null ? undefined : p.families.find((x) => x.name === p.focus);
    setDescribed(f ? { id: p.focusWords.id, name: f.name, label: familyLabel(f), text: p.focusWords.text } : null);
    setEmptyWords(empty ? { id: p.focusWords.id, text: p.focusWords.text } : null);
  }
  const describedNow = useRef(described);
  describedNow.current = described;
  const emptyWordsNow = useRef(emptyWords);
  emptyWordsNow.current = emptyWords;
  useEffect(() => onAnnounce((text) => {
    if (describedNow.current && describedNow.current.text !== text) setDescribed(null);
    if (emptyWordsNow.current && emptyWordsNow.current.text !== text) setEmptyWords(null);
  }), []);
  const [checks, recheck] = useReducer((x: number) => x + 1, 0);
  // The described element has held the focus (until then it may wait to be scrolled into view).
  const heardFor = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (!described) return;
    const el = itemOf(described.name);
    if (el && el.getAttribute("aria-describedby") === wordsId && document.activeElement === el) {
      heardFor.current = described.id;
      return;
    }
    if (el || heardFor.current === described.id) setDescribed(null);
    // Whatever draws the family's element anew or moves the focus (a blur asks for a check).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [described, p.families, p.focus, p.layout, p.size, top, box, checks]);
  // The empty state's words last while their element holds the focus.
  useLayoutEffect(() => {
    if (emptyWords && (!empty || document.activeElement !== emptyFocus.current)) setEmptyWords(null);
  }, [emptyWords, empty, p.emptyHint, checks]);

  if (empty) {
    return (
      <EmptyState
        hint={p.emptyHint}
        addFonts={p.addFonts}
        addFolder={p.addFolder ?? (() => undefined)}
        focusRef={setEmptyFocus}
        words={emptyWords}
        onFocus={(t) => (holder.current = t as Element)}
        // Where the focus went is known once it has arrived there.
        onBlur={(t) => {
          if (emptyWords && t === emptyFocus.current) setTimeout(recheck, 0);
        }}
      />
    );
  }

  // What a row and a card take alike; each adds its own place.
  const itemProps = (f: (typeof p.families)[number], i: number, key: string) => ({
    family: f,
    describedBy: describes(f, key) ? wordsId : undefined,
    index: i,
    selected: p.selection.has(f.name),
    current: f.name === p.focus,
    sample: p.sample,
    size: p.size,
    mayLoad: gate,
    handlers,
    glyphVersion,
  });
  // Items are keyed by the name they are read by (family and state): the engine tells a screen
  // reader of no change to a label, so an element never changes its name. A family whose state
  // changes gets a fresh element, which takes the focus if the old one had it: the reader hears
  // the new state (Enter's activation) where the focus already was. Only with the pointer
  // resting on its dot (just clicked) the element stays, as the engine shows a new element's
  // tooltip only once the pointer moves. Only the drawn items exist, so scrolling makes a screenful at most.
  const madeFor = new Map<string, string>();
  const describes = (f: (typeof p.families)[number], key: string) =>
    described !== null && described.name === f.name && described.label === key;
  const keyOf = (f: (typeof p.families)[number]) => {
    const label = familyLabel(f);
    const before = keyLabels.current.get(f.name);
    const key = before !== undefined && before !== label && !!itemOf(f.name)?.querySelector(".act-dot:hover") ? before : label;
    madeFor.set(f.name, key);
    return key;
  };
  // The element with the words is another element than the family's without them.
  const drawnKey = (f: (typeof p.families)[number], key: string) => (describes(f, key) ? `${key}\n${described!.id}` : key);
  const items = [];
  let focusDrawn = false;
  if (grid) {
    const [from, to] = visibleCards(top, box.height, geo, count);
    for (let i = from; i < to; i++) {
      const f = p.families[i];
      focusDrawn ||= f.name === p.focus;
      const pos = cardPosition(i, geo);
      const key = keyOf(f);
      items.push(
        <FamilyCard
          key={drawnKey(f, key)}
          {...itemProps(f, i, key)}
          top={pos.top}
          left={pos.left}
          width={geo.cardWidth}
          height={geo.cardHeight}
        />,
      );
    }
  } else {
    const [from, to] = visibleRows(top, box.height, rowH, count);
    for (let i = from; i < to; i++) {
      const f = p.families[i];
      focusDrawn ||= f.name === p.focus;
      const key = keyOf(f);
      items.push(
        <FamilyRow
          key={drawnKey(f, key)}
          {...itemProps(f, i, key)}
          top={i * rowH}
          height={rowH}
        />,
      );
    }
  }

  keyLabels.current = madeFor;

  return (
    // One grid for assistive technology: the scrolling part, which is also the list's own stop
    // of the Tab order and so is named with the number of families (made anew for a new
    // number), owns the table's head row above it; its rows (cards in the grid layout) follow.
    // Only the drawn part of the list is in the document.
    <div
      ref={frame}
      className={`family-list-frame ${grid ? "grid" : "table"}`}
      onFocus={(e) => (holder.current = e.target)}
      // Where the focus went is known once it has arrived there.
      onBlur={(e) => {
        if (described && e.target.getAttribute("aria-describedby") === wordsId) setTimeout(recheck, 0);
        // Out of the list, once the focus has arrived where it goes: a dialog of the system that
        // takes the focus from the window leaves it on the element.
        if (made.count !== count && !e.currentTarget.contains(e.relatedTarget as Node | null)) {
          setTimeout(() => {
            if (focusOut()) makeAnew();
          }, 0);
        }
      }}
    >
      {!grid && (
        <div className="table-head" role="row" aria-rowindex={1} id={headId}>
          <span className="col-dot" role="columnheader"><span className="sr-only">Active</span></span>
          <span className="col-name" role="columnheader">Name</span>
          <span className="col-preview" role="columnheader">Preview</span>
          <span className="col-styles" role="columnheader">Styles</span>
          <span className="col-star" role="columnheader"><span className="sr-only">Starred</span></span>
          <span className="col-category" role="columnheader">Category</span>
          <span className="col-added" role="columnheader">Date Added</span>
        </div>
      )}
      <div
        key={made.key}
        ref={attach}
        className="family-list"
        role="grid"
        aria-label={`Families, ${count.toLocaleString("en-US")}`}
        aria-multiselectable="true"
        aria-rowcount={grid ? count : count + 1}
        aria-owns={grid ? undefined : headId}
        tabIndex={focusDrawn ? -1 : 0}
        data-layout={p.layout}
        data-count={count}
        data-fast={fast || undefined}
        onScroll={onScroll}
      >
        <div className="list-space" style={{ position: "relative", height: grid ? geo.height : count * rowH }}>
          {items}
        </div>
      </div>
      {described && <span id={wordsId} hidden>{described.text}</span>}
    </div>
  );
}
