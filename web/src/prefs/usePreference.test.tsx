import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { preferenceDefaults, readPreference, resetPreferenceCache, usePreference } from "./usePreference";

beforeEach(() => {
  localStorage.clear();
  resetPreferenceCache();
});

describe("reading a stored preference", () => {
  it.each([
    ["size", "40", 40],
    ["size", '"40"', 32],
    ["size", "2", 12],
    ["size", "999", 144],
    ["size", "{", 32],
    ["layout", '"list"', "list"],
    ["layout", '"table"', "grid"],
    ["layout", "null", "grid"],
    ["presets", "null", preferenceDefaults.presets],
    ["presets", '[{"label":"A","value":"x"}]', [{ label: "A", value: "x" }]],
    ["presets", '[{"label":"A"}]', preferenceDefaults.presets],
    ["presets", '["text"]', preferenceDefaults.presets],
    ["kit.subsets", '["latin","greek"]', ["latin", "greek"]],
    ["kit.subsets", '["latin",3]', ["latin", "latin-ext"]],
    ["kit.subsets", '"latin"', ["latin", "latin-ext"]],
    ["sample", "5", ""],
    ["sample", '"Hamburgefonstiv"', "Hamburgefonstiv"],
    ["sidebar", '"false"', true],
    ["inspector", "true", true],
    ["kit.dest", "[]", ""],
  ])("%s stored as %s reads as %j", (name, stored, expected) => {
    localStorage.setItem(`gb.${name}`, stored);
    const fallback = preferenceDefaults[name as keyof typeof preferenceDefaults];
    expect(readPreference(name, fallback)).toEqual(expected);
  });

  it("defaults to the five non-empty preview presets", () => {
    expect(preferenceDefaults.presets.map((p) => p.label)).toEqual(["Pangram", "Alphabet", "Numerals", "Headline", "German"]);
  });
});

function SizeView({ id }: { id: string }) {
  const [size, setSize] = usePreference("size");
  return (
    <button data-testid={id} onClick={() => setSize((s) => s + 500)}>
      {size}
    </button>
  );
}

describe("usePreference", () => {
  it("stores valid JSON again and hands every user of the name the new value", () => {
    localStorage.setItem("gb.size", "not json");
    render(
      <>
        <SizeView id="a" />
        <SizeView id="b" />
      </>,
    );
    expect(screen.getByTestId("b").textContent).toBe("32");
    act(() => screen.getByTestId("a").click());
    expect(screen.getByTestId("b").textContent).toBe("144");
    expect(localStorage.getItem("gb.size")).toBe("144");
  });
});
