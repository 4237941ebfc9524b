// Preview faces of catalogue families, served by the webfont scheme before a family is
// installed. One load per key for the page's life: users share the pending load, a failure is
// not tried again, nothing is dropped. Google Fonts previews with a text are subsets holding
// just the characters shown.
import { useEffect, useState } from "react";

/** What the previews need of the web view: making a face and adding it to the document. */
export interface PreviewFaceHost {
  create(family: string, url: string): { load(): Promise<unknown> };
  add(face: unknown): void;
}

const browserHost = (): PreviewFaceHost => ({
  create: (family, url) => new FontFace(family, `url("${url}")`, { display: "block" }),
  add: (face) => document.fonts.add(face as FontFace),
});

/** The distinct characters of a text, whole code points, in the order they first appear. */
export function distinctChars(text: string): string {
  const seen = new Set<string>();
  for (const ch of text) seen.add(ch);
  return [...seen].join("");
}

/** The characters part of a preview: the subset for a Google Fonts text, else "full". */
const charsPart = (provider: string, text: string | null): string | null =>
  provider === "google" && text !== null && text !== "" ? distinctChars(text) : null;

export function previewKey(provider: string, id: string, variant: string, text: string | null): string {
  return [provider, id, variant, charsPart(provider, text) ?? "full"].join("\u0000");
}

export function previewUrl(provider: string, id: string, variant: string, text: string | null): string {
  const chars = charsPart(provider, text);
  const e = encodeURIComponent;
  return `webfont://localhost/${e(provider)}/${e(id)}?v=${e(variant)}${chars === null ? "" : `&text=${e(chars)}`}`;
}

export class WebPreviewFaces {
  private loads = new Map<string, Promise<string | null>>();
  private settled = new Map<string, string | null>();
  private hostValue: PreviewFaceHost | null;

  constructor(host?: PreviewFaceHost) {
    this.hostValue = host ?? null;
  }

  private get host(): PreviewFaceHost {
    if (this.hostValue === null) this.hostValue = browserHost();
    return this.hostValue;
  }

  get size(): number {
    return this.loads.size;
  }

  /** The face name of a settled load (null: it failed), or undefined while pending or never asked. */
  settledName(provider: string, id: string, variant: string, text: string | null): string | null | undefined {
    return this.settled.get(previewKey(provider, id, variant, text));
  }

  /** The preview face's name once loaded, or null when it cannot be loaded. */
  load(provider: string, id: string, variant: string, text: string | null): Promise<string | null> {
    const key = previewKey(provider, id, variant, text);
    const stored = this.loads.get(key);
    if (stored) return stored;
    const name = `wf-${this.loads.size}`;
    let p: Promise<string | null>;
    try {
      const face = this.host.create(name, previewUrl(provider, id, variant, text));
      p = face.load().then(
        () => {
          this.host.add(face);
          return name;
        },
        () => null,
      );
    } catch {
      p = Promise.resolve(null);
    }
    p = p.then((result) => {
      this.settled.set(key, result);
      return result;
    });
    this.loads.set(key, p);
    return p;
  }
}

export const webPreviewFaces = new WebPreviewFaces();

/**
 * The name of a preview face for a view element, or null until it is loaded. The element asks
 * after `delayMs`; new inputs or unmounting before the delay is over or the load has settled
 * cancel the wait, and the answer is then ignored.
 */
export function useWebPreview(
  provider: string,
  id: string,
  variant: string,
  text: string | null,
  delayMs: number,
  faces: WebPreviewFaces = webPreviewFaces,
): string | null {
  const known = faces.settledName(provider, id, variant, text) ?? null;
  const [name, setName] = useState<{ key: string; name: string | null }>({ key: "", name: null });
  const key = previewKey(provider, id, variant, text);
  useEffect(() => {
    if (faces.settledName(provider, id, variant, text) !== undefined) return undefined;
    let live = true;
    const start = () => {
      void faces.load(provider, id, variant, text).then((n) => {
        if (live) setName({ key, name: n });
      });
    };
    let timer: ReturnType<typeof setTimeout> | null = null;
    if (delayMs > 0) timer = setTimeout(start, delayMs);
    else start();
    return () => {
      live = false;
      if (timer !== null) clearTimeout(timer);
    };
  }, [faces, key, provider, id, variant, text, delayMs]);
  return known ?? (name.key === key ? name.name : null);
}
