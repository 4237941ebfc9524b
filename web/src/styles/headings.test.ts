// Section headings look the same everywhere: one shared rule, restyled by no view's sheet.
import { beforeAll, describe, expect, it } from "vitest";

// The test run empties imported style sheets, so their text is read from disk.
const paths = Object.keys(import.meta.glob("/src/**/*.css"));
const sheets: Record<string, string> = {};

beforeAll(async () => {
  // Node's own file reading, imported by a computed name: the page's types leave Node out.
  const nodeFs = "node:fs";
  const fs = (await import(/* @vite-ignore */ nodeFs)) as { readFileSync(path: string, encoding: "utf8"): string };
  const here = import.meta.url;
  for (const p of paths) sheets[p] = fs.readFileSync(new URL(`../..${p}`, here).pathname, "utf8");
});

/** Every rule's selector list and body, comments dropped. */
const rules = (css: string) =>
  [...css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^{}]*)\}/g)].map((m) => ({
    selectors: m[1].split(",").map((x) => x.trim()),
    body: m[2],
  }));

describe("section headings", () => {
  it("take the shared 11 px dim capitals, and no view's stylesheet restyles them", () => {
    const SHARED = "/src/styles/app.css";
    const shared = rules(sheets[SHARED]).filter((r) => r.selectors.includes("h3"));
    expect(shared).toHaveLength(1);
    expect(shared[0].body).toMatch(/font-size:\s*11px/);
    expect(shared[0].body).toMatch(/text-transform:\s*uppercase/);
    expect(shared[0].body).toMatch(/color:\s*var\(--text-2\)/);
    expect(Object.keys(sheets)).toContain("/src/sheets/tool-sheets.css");
    const restyled = Object.entries(sheets)
      .filter(([path]) => path !== SHARED)
      .flatMap(([path, css]) => rules(css).flatMap((r) => r.selectors.filter((x) => /(^|\s)h3$/.test(x)).map((x) => `${path}: ${x}`)));
    expect(restyled).toEqual([]);
  });
});
