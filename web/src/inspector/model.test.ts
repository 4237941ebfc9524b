import { describe, expect, it } from "vitest";
import type { Axis, FamilySummary, GroupSummary } from "../bridge/types";
import {
  activationButton, axisStep, codePointLabel, copyCss, dateProblem, isCssTag, isExpired, offeredAxes, offeredFeatures,
  reloadKey, seatsValue, todayUtc,
} from "./model";

const family: FamilySummary = {
  name: "Nimbus Roman", styles: 2, active: 0, starred: false, variable: false, system: false,
  classification: "Serif", foundry: "", defaultId: 11, added: 1700000000,
};
const groups: GroupSummary[] = [{ id: 1, name: "Body", color: null, count: 3 }];

describe("inspector rules", () => {
  it.each([
    [0, 3, "Activate", true, true],
    [1, 3, "Activate All", true, true],
    [3, 3, "Deactivate", false, false],
  ])("activation with %i of %i faces active: %s", (active, faces, label, primary, on) => {
    expect(activationButton(active, faces)).toEqual({ label, primary, on });
  });

  it.each([
    [null, 'font-family: "Nimbus Roman";'],
    [{ weight: 400, italic: false }, 'font-family: "Nimbus Roman"; font-weight: 400;'],
    [{ weight: 700, italic: true }, 'font-family: "Nimbus Roman"; font-weight: 700; font-style: italic;'],
  ])("copy CSS for face %j", (face, css) => {
    expect(copyCss("Nimbus Roman", face)).toBe(css);
  });

  it("quotes a family name from a font file so it cannot end the declaration", () => {
    expect(copyCss('Bad"; color: red', null)).toBe('font-family: "Bad\\"; color: red";');
  });

  it.each([
    [{ tag: "wght", min: 100, default: 400, max: 900 }, 4],
    [{ tag: "opsz", min: 14, default: 14, max: 14 }, 1],
  ])("axis %j steps by %d", (axis, step) => {
    expect(axisStep(axis)).toBe(step);
  });

  it("offers features in stored order without the hidden ones and without tags CSS cannot hold", () => {
    expect(offeredFeatures(["kern", "liga", "calt", "mark"])).toEqual([]);
    expect(offeredFeatures(null)).toEqual([]);
    expect(offeredFeatures(["tnum", "kern", "smcp", 'a"bc', "ab\\c", "abc", "ss01\u00e9", "ss01"])).toEqual(["tnum", "smcp", "ss01"]);
    const axes: Axis[] = [{ tag: "wght", min: 1, default: 1, max: 2 }, { tag: "w\"gh", min: 1, default: 1, max: 2 }];
    expect(offeredAxes(axes).map((a) => a.tag)).toEqual(["wght"]);
    expect(isCssTag("cv01")).toBe(true);
    expect(isCssTag("a b ")).toBe(true);
    expect(isCssTag("\u0001abc")).toBe(false);
  });

  it.each([
    [65, "U+0041"],
    [0x1f600, "U+1F600"],
    [0xfb01, "U+FB01"],
  ])("code point %i is labelled %s", (cp, label) => {
    expect(codePointLabel(cp)).toBe(label);
  });

  it("an expiry date before today's UTC date has expired; today's has not", () => {
    const today = todayUtc(new Date("2026-03-10T23:30:00-05:00")); // already the 11th in UTC
    expect(today).toBe("2026-03-11");
    expect(isExpired("2026-03-10", today)).toBe(true);
    expect(isExpired("2026-03-11", today)).toBe(false);
    expect(isExpired("", today)).toBe(false);
    expect(isExpired("2026-3-1", today)).toBe(false);
    expect(isExpired(" 2026-03-10 ", today)).toBe(true);
    expect(isExpired("0099-12-31", today)).toBe(true);
  });

  it.each([
    ["", true],
    ["2027-03-31", true],
    ["2024-02-29", true],
    ["2023-02-29", false],
    ["2027-13-01", false],
    ["2027-04-31", false],
    ["2027-3-31", false],
    ["31.03.2027", false],
    ["2027-03-31x", false],
    ["today", false],
    ["next year", false],
    [" 2027-03-31 ", true],
    ["  ", true],
    // The first hundred years are years of their own, not the 1900s.
    ["0000-01-01", true],
    ["0099-12-31", true],
    ["0004-02-29", true],
    ["0000-02-29", true],
    ["0001-02-29", false],
    ["0100-02-29", false],
  ])("the licence date %j is accepted: %s", (typed, ok) => {
    expect(dateProblem(typed) === null).toBe(ok);
  });

  it.each([
    ["-3", 0],
    ["", 0],
    ["2.5", 2],
    ["4294967296", 4294967295],
    ["4294967295", 4294967295],
    ["12", 12],
    ["1e3", 1000],
  ])("seats typed as %j are sent as %d", (typed, seats) => {
    expect(seatsValue(typed)).toBe(seats);
  });

  it("the reload key follows the family's faces as well as its activation, star and groups", () => {
    const base = reloadKey(family, groups, []);
    for (const change of [{ styles: 3 }, { defaultId: 12 }, { added: 1700000001 }, { active: 1 }, { starred: true }]) {
      expect(reloadKey({ ...family, ...change }, groups, [])).not.toBe(base);
    }
    expect(reloadKey(family, [{ ...groups[0], count: 4 }], [])).not.toBe(base);
    expect(reloadKey({ ...family, foundry: "URW" }, groups, [])).toBe(base);
  });
});
