import { describe, expect, it } from "vitest";
import { addKeyHandler, type KeyLayer } from "./keyPath";

describe("the key path", () => {
  // Each layer takes the keys listed for it; a key goes to the first layer, in the path's order,
  // that takes it, whatever the order the handlers were added in.
  it("gives a key to the top modal, then an open menu, then the window, then the view", () => {
    const seen: string[] = [];
    const takes: [KeyLayer, string[]][] = [["view", ["v", "w", "m", "t"]], ["window", ["w", "m", "t"]], ["menu", ["m", "t"]], ["modal", ["t"]]];
    const removals = takes.map(([layer, keys]) =>
      addKeyHandler(layer, (e) => {
        if (!keys.includes(e.key)) return false;
        seen.push(`${e.key}:${layer}`);
        return true;
      }),
    );
    for (const key of ["t", "m", "w", "v", "x"]) window.dispatchEvent(new KeyboardEvent("keydown", { key }));
    expect(seen).toEqual(["t:modal", "m:menu", "w:window", "v:view"]);
    // The latest handler of a layer answers for it; removed, the one before is back.
    const later = addKeyHandler("menu", () => (seen.push("later menu"), true));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "m" }));
    later();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "m" }));
    expect(seen.slice(4)).toEqual(["later menu", "m:menu"]);
    removals.forEach((r) => r());
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "t" }));
    expect(seen).toHaveLength(6);
  });
});
