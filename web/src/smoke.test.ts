import { describe, expect, it } from "vitest";

describe("page test set-up", () => {
  it("runs in a document with local storage", () => {
    localStorage.setItem("gb.x", "1");
    expect(localStorage.getItem("gb.x")).toBe("1");
  });
});
