// The keyboard focus is drawn by one shared ring that the web view draws on every control,
// native drop-downs included; no view's sheet takes it away.
import { beforeAll, describe, expect, it } from "vitest";
import { cssRules, readStyleSheets } from "./sheetText";

let sheets: Record<string, string> = {};

beforeAll(async () => {
  sheets = await readStyleSheets();
});

const allRules = () =>
  Object.entries(sheets).flatMap(([path, css]) => cssRules(css).map((r) => ({ path, ...r })));

describe("focus rings", () => {
  it("are a 2 px accent outline, 1 px outside, on every element focused from the keyboard", () => {
    const ring = cssRules(sheets["/src/styles/app.css"]).filter((r) => r.selectors.includes(":focus-visible"));
    expect(ring).toHaveLength(1);
    expect(ring[0].body).toMatch(/outline:\s*2px solid var\(--accent\)/);
    expect(ring[0].body).toMatch(/outline-offset:\s*1px/);
  });

  it("are taken away by no rule, nor replaced by a shadow the engine does not draw on a drop-down", () => {
    const rules = allRules();
    expect(rules.length).toBeGreaterThan(50);
    const removed = rules
      .filter((r) => /(^|;)\s*outline(-style|-width)?\s*:\s*(none|0)\b/.test(r.body))
      .map((r) => `${r.path}: ${r.selectors.join(", ")}`);
    expect(removed).toEqual([]);
    const shadowRings = rules
      .filter((r) => r.selectors.some((s) => /:focus\b/.test(s)) && /box-shadow/.test(r.body) && !/outline/.test(r.body))
      .map((r) => `${r.path}: ${r.selectors.join(", ")}`);
    expect(shadowRings).toEqual([]);
  });
});
