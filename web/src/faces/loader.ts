// The page-wide loader of library faces: each face is a web font face "gb-{id}" read from the
// font scheme. At most 400 faces stay loaded; the one whose last load request is oldest goes
// first, except faces a view on screen still shows (pinned), which are never dropped.
//
// Adding a face to the document (or dropping one) makes the web view restyle and lay out the
// whole page, so faces that arrive close together join the document together: once no other
// load is running, or FLUSH_MS after the first of them arrived.
import { useEffect, useReducer, useRef } from "react";

export const FACE_LIMIT = 400;
export const FLUSH_MS = 50;

export const faceFamilyName = (id: number): string => `gb-${id}`;
export const faceUrl = (id: number): string => `font://localhost/${id}`;

/** What the loader needs of the web view: making a face, and the document's font set. */
export interface FaceHost {
  create(family: string, url: string): { load(): Promise<unknown> };
  add(face: unknown): void;
  remove(face: unknown): void;
}

const browserHost = (): FaceHost => ({
  create: (family, url) => new FontFace(family, `url("${url}")`, { display: "block" }),
  add: (face) => document.fonts.add(face as FontFace),
  remove: (face) => document.fonts.delete(face as FontFace),
});

type Listener = () => void;

/** A load that has ended and waits to join the document (face null: it failed). */
interface Arrival {
  id: number;
  face: unknown;
  done: () => void;
}

export class LibraryFaceLoader {
  /** Loaded faces in the order of their last load request (oldest first). */
  private loaded = new Map<number, unknown>();
  private inFlight = new Map<number, Promise<void>>();
  private failed = new Set<number>();
  private pins = new Map<number, number>();
  /** Listeners of every change, and listeners of one face's changes by its id. */
  private listeners = new Set<Listener>();
  private faceListeners = new Map<number, Set<Listener>>();
  /** Faces dropped since the last notification; their views learn of it with the next one. */
  private dropped: number[] = [];
  private arrived: Arrival[] = [];
  private flushTimer: ReturnType<typeof setTimeout> | undefined;
  private holds = 0;
  private hostValue: FaceHost | null;

  constructor(host?: FaceHost, private readonly limit = FACE_LIMIT) {
    this.hostValue = host ?? null;
  }

  private get host(): FaceHost {
    if (this.hostValue === null) this.hostValue = browserHost();
    return this.hostValue;
  }

  isLoaded = (id: number): boolean => this.loaded.has(id);
  hasFailed = (id: number): boolean => this.failed.has(id);
  get size(): number {
    return this.loaded.size;
  }

  /**
   * Calls `fn` whenever a load ends or a face is dropped; with `id`, only for that face, so a
   * screen of previews redraws each preview once when its own face arrives instead of all of
   * them at every arrival.
   */
  subscribe(fn: Listener, id?: number): () => void {
    if (id === undefined) {
      this.listeners.add(fn);
      return () => this.listeners.delete(fn);
    }
    let set = this.faceListeners.get(id);
    if (!set) this.faceListeners.set(id, (set = new Set()));
    set.add(fn);
    return () => {
      const s = this.faceListeners.get(id);
      if (!s) return;
      s.delete(fn);
      if (s.size === 0) this.faceListeners.delete(id);
    };
  }

  /** A view that shows the face keeps it loaded while it holds the pin. */
  pin(id: number): () => void {
    this.pins.set(id, (this.pins.get(id) ?? 0) + 1);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const left = (this.pins.get(id) ?? 1) - 1;
      if (left <= 0) this.pins.delete(id);
      else this.pins.set(id, left);
    };
  }

  load(id: number): Promise<void> {
    const face = this.loaded.get(id);
    if (face !== undefined) {
      this.loaded.delete(id);
      this.loaded.set(id, face);
      return Promise.resolve();
    }
    const running = this.inFlight.get(id);
    if (running) return running;
    this.failed.delete(id);
    // Even a load that fails at once arrives in a later step, after it is recorded as in flight.
    const tracked = new Promise<void>((done) => {
      let face: unknown = null;
      let loading: Promise<unknown>;
      try {
        const f = this.host.create(faceFamilyName(id), faceUrl(id));
        face = f;
        loading = f.load();
      } catch (e) {
        loading = Promise.reject(e);
      }
      loading.then(
        () => this.arrive({ id, face, done }),
        () => this.arrive({ id, face: null, done }),
      );
    });
    this.inFlight.set(id, tracked);
    return tracked;
  }

  private arrive(a: Arrival) {
    this.arrived.push(a);
    if (this.holds > 0) return;
    // Every arrival is still in flight until it is flushed: equal sizes mean nothing else runs.
    if (this.arrived.length >= this.inFlight.size) this.flush();
    else if (this.flushTimer === undefined) this.flushTimer = setTimeout(() => this.flush(), FLUSH_MS);
  }

  /**
   * Keeps the faces that arrive from joining the document until every hold is released (then
   * they join together): the list holds them while it scrolls fast, so that no frame of the
   * scroll pays for restyling the page.
   */
  hold(): () => void {
    this.holds++;
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.holds--;
      if (this.holds === 0 && this.arrived.length > 0) this.flush();
    };
  }

  /** Hands the faces that arrived to the document in one go, then tells their views. */
  private flush() {
    if (this.flushTimer !== undefined) clearTimeout(this.flushTimer);
    this.flushTimer = undefined;
    if (this.holds > 0) return;
    const batch = this.arrived;
    this.arrived = [];
    for (const { id, face } of batch) {
      this.inFlight.delete(id);
      if (face === null) {
        this.failed.add(id);
        continue;
      }
      this.host.add(face);
      this.loaded.set(id, face);
    }
    const ids = batch.map((a) => a.id);
    this.evict(new Set(ids));
    this.notify(ids);
    for (const a of batch) a.done();
  }

  /** Drops the oldest unpinned faces past the limit; the faces just loaded stay. */
  private evict(newest: ReadonlySet<number>) {
    if (this.loaded.size <= this.limit) return;
    for (const [id, face] of this.loaded) {
      if (this.loaded.size <= this.limit) break;
      if (this.pins.has(id) || newest.has(id)) continue;
      this.loaded.delete(id);
      this.host.remove(face);
      this.dropped.push(id);
    }
  }

  private notify(arrived: number[]) {
    const ids = [...arrived, ...this.dropped];
    this.dropped = [];
    const fns = new Set(this.listeners);
    for (const i of ids) for (const fn of this.faceListeners.get(i) ?? []) fns.add(fn);
    for (const fn of fns) fn();
  }
}

export const libraryFaceLoader = new LibraryFaceLoader();

/**
 * Whether views may start loads, for many views at once: opening it starts the loads of the
 * views that wait, and closing or opening it redraws none of them (a screen of rows redrawn
 * only to learn that scrolling began or ended costs a frame).
 */
export class LoadGate {
  private openValue: boolean;
  private listeners = new Set<Listener>();

  constructor(open = true) {
    this.openValue = open;
  }

  get open(): boolean {
    return this.openValue;
  }

  set(open: boolean): void {
    if (open === this.openValue) return;
    this.openValue = open;
    if (open) for (const fn of [...this.listeners]) fn();
  }

  /** Calls `fn` whenever the gate opens. */
  subscribe(fn: Listener): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
}

/**
 * Whether a library face is loaded, for a view that shows it: the view redraws when a load of
 * its face ends or the face is dropped, pins the face while it shows it, and starts its load
 * when allowed (now, or whenever the gate opens).
 */
export function useLibraryFace(
  id: number | null | undefined,
  mayLoad: boolean | LoadGate,
  loader: LibraryFaceLoader = libraryFaceLoader,
): boolean {
  const [, redraw] = useReducer((x: number) => x + 1, 0);
  const known = id !== null && id !== undefined && id > 0;
  const state = (i: number) => (loader.isLoaded(i) ? "loaded" : loader.hasFailed(i) ? "failed" : "pending");
  const shown = useRef("pending");
  shown.current = known ? state(id) : "pending";
  useEffect(() => {
    if (id === null || id === undefined || id <= 0) return undefined;
    const stop = loader.subscribe(redraw, id);
    // A load another view started may have ended between the render and now.
    if (state(id) !== shown.current) redraw();
    return stop;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, loader]);
  useEffect(() => {
    if (id === null || id === undefined || id <= 0) return undefined;
    return loader.pin(id);
  }, [id, loader]);
  useEffect(() => {
    if (id === null || id === undefined || id <= 0) return undefined;
    const start = () => {
      if (!loader.isLoaded(id)) void loader.load(id);
    };
    if (typeof mayLoad === "boolean") {
      if (mayLoad) start();
      return undefined;
    }
    if (mayLoad.open) start();
    return mayLoad.subscribe(() => start());
  }, [id, mayLoad, loader]);
  return shown.current === "loaded";
}
