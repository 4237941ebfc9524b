// Section headings look the same everywhere: one shared rule, restyled by no view's sheet.
import { beforeAll, describe, expect, it } from "vitest";
import { cssRules as rules, readStyleSheets } from "./sheetText";

let sheets: Record<string, string> = {};

beforeAll(async () => {
  sheets = await readStyleSheets();
});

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
