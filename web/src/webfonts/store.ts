// The page-wide catalogue cache: per provider the last list received and the last request made.
// A plain load hands back the stored request (also a failed one, so a view opened again reports
// the same failure without asking the native side); a refresh or a forced load asks anew, and
// only a provider's latest request may replace its entries; its failure is kept until the next
// request, so a view without entries can say why. A library change reloads every
// catalogue that has entries or whose last request failed, 400 ms after the last change.
import { useEffect, useReducer } from "react";
import { commandApi } from "../bridge/commands";
import { onEvent } from "../bridge/events";
import type { CatalogEntry } from "../bridge/types";

export const LIBRARY_CHANGE_DELAY_MS = 400;

type Fetch = (provider: string, refresh: boolean) => Promise<CatalogEntry[]>;

export class WebCatalogStore {
  private entries = new Map<string, CatalogEntry[]>();
  private requests = new Map<string, Promise<CatalogEntry[]>>();
  private pending = new Set<string>();
  private failed = new Map<string, unknown>();
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  private listening = false;

  /**
   * `fetch` asks the native side for a catalogue; `watchLibrary` subscribes to library changes,
   * once, at the first load (the store then listens for the rest of the page's life).
   */
  constructor(
    private readonly fetch: Fetch,
    private readonly watchLibrary: (changed: () => void) => void = () => undefined,
  ) {}

  /** The provider's last list, or undefined before the first answer. */
  entriesOf(provider: string): CatalogEntry[] | undefined {
    return this.entries.get(provider);
  }

  /** The failure of the provider's last request, while that request is the latest and settled. */
  failureOf(provider: string): { error: unknown } | undefined {
    return this.failed.has(provider) ? { error: this.failed.get(provider) } : undefined;
  }

  /** Whether the provider's latest request is still unanswered. */
  isPending(provider: string): boolean {
    return this.pending.has(provider);
  }

  /** The provider's catalogue: the stored request unless `refresh` or `force` asks anew. */
  load(provider: string, refresh = false, force = false): Promise<CatalogEntry[]> {
    if (!this.listening) {
      this.listening = true;
      this.watchLibrary(() => this.libraryChanged());
    }
    const stored = this.requests.get(provider);
    if (stored && !refresh && !force) return stored;
    const request = this.fetch(provider, refresh);
    this.requests.set(provider, request);
    this.failed.delete(provider);
    this.pending.add(provider);
    this.notify();
    request.then(
      (list) => {
        if (this.requests.get(provider) !== request) return; // a newer request answers instead
        this.pending.delete(provider);
        this.entries.set(provider, list);
        this.notify();
      },
      (error: unknown) => {
        if (this.requests.get(provider) !== request) return;
        this.pending.delete(provider);
        this.failed.set(provider, error);
        this.notify();
      },
    );
    return request;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** A library change: (re)starts the timer that reloads the catalogues in use. */
  libraryChanged(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      const providers = new Set([...this.entries.keys(), ...this.failed.keys()]);
      for (const p of providers) this.load(p, false, true).catch(() => undefined);
    }, LIBRARY_CHANGE_DELAY_MS);
  }

  private notify() {
    for (const fn of [...this.listeners]) fn();
  }
}

/** The page's one catalogue store. */
export const webCatalogStore = new WebCatalogStore(
  (provider, refresh) => commandApi.webfontCatalog(provider, refresh),
  (changed) => void onEvent("fonts://changed", changed),
);

/**
 * A view's subscription to one provider's catalogue: its entries, or undefined while there are
 * none; without entries it loads the catalogue. A failure is not reported here: the catalogue
 * view shows it in place of the list (`failureOf`), and the native side logs its full text.
 */
export function useWebCatalog(provider: string, store: WebCatalogStore = webCatalogStore): CatalogEntry[] | undefined {
  const [, redraw] = useReducer((x: number) => x + 1, 0);
  useEffect(() => store.subscribe(redraw), [store]);
  const entries = store.entriesOf(provider);
  const has = entries !== undefined;
  useEffect(() => {
    if (!has) store.load(provider).catch(() => undefined);
  }, [provider, has, store]);
  return entries;
}
