// The page's style sheets as text, for tests of rules that hold across every view (the page
// itself never imports this).

// The test run empties imported style sheets, so their text is read from disk.
const paths = Object.keys(import.meta.glob("/src/**/*.css"));

/** Every style sheet of the page by its path under the web folder ("/src/..."). */
export async function readStyleSheets(): Promise<Record<string, string>> {
  // Node's own file reading, imported by a computed name: the page's types leave Node out.
  const nodeFs = "node:fs";
  const fs = (await import(/* @vite-ignore */ nodeFs)) as { readFileSync(path: string, encoding: "utf8"): string };
  const here = import.meta.url;
  const sheets: Record<string, string> = {};
  for (const p of paths) sheets[p] = fs.readFileSync(new URL(`../..${p}`, here).pathname, "utf8");
  return sheets;
}

/** Every rule's selector list and body, comments dropped. */
export const cssRules = (css: string) =>
  [...css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^{}]*)\}/g)].map((m) => ({
    selectors: m[1].split(",").map((x) => x.trim()),
    body: m[2],
  }));
