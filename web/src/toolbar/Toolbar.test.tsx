import { describe, expect, it, vi } from "vitest";
import { createRef, useState } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import type { PreviewPreset } from "../constants/tables";
import { initialView, type LibraryView } from "../library/view";
import { Toolbar, type ToolbarProps } from "./Toolbar";

function Harness(p: { webView?: boolean; filters?: boolean; sample?: string; presets?: PreviewPreset[]; onView?: (v: LibraryView) => void }) {
  const [view, setView] = useState<LibraryView>(initialView);
  const [sample, setSample] = useState(p.sample ?? "");
  const [presets, setPresets] = useState<PreviewPreset[]>(p.presets ?? []);
  const [filters, setFilters] = useState(p.filters ?? false);
  const props: ToolbarProps = {
    view,
    setView: (n) => setView((v) => {
      const next = { ...v, ...n };
      p.onView?.(next);
      return next;
    }),
    sample, setSample, presets, setPresets, size: 32, setSize: vi.fn(), layout: "grid", setLayout: vi.fn(),
    sidebar: true, setSidebar: vi.fn(), filters, setFilters, inspector: false, setInspector: vi.fn(),
    addFonts: vi.fn(), searchRef: createRef(), webView: p.webView ?? false,
  };
  return <Toolbar {...props} />;
}

describe("toolbar", () => {
  it("saves a preset named by the first 24 characters, once", () => {
    const text = "Sphinx of black quartz, judge my vow now!"; // 41 characters
    render(<Harness sample={text} />);
    fireEvent.click(screen.getByTitle("Edit Preview"));
    const save = screen.getByText("Save as Preset");
    expect(save).toHaveProperty("disabled", false);
    fireEvent.click(save);
    expect(screen.getByTitle(text).textContent).toContain("Sphinx of black quartz, ");
    expect(screen.getByText("Save as Preset")).toHaveProperty("disabled", true);
  });

  it("cannot save an empty or blank preview text", () => {
    render(<Harness sample="   " />);
    fireEvent.click(screen.getByTitle("Edit Preview"));
    expect(screen.getByText("Save as Preset")).toHaveProperty("disabled", true);
  });

  it("hides the filter button and bar in a web view even while filters are on", () => {
    render(<Harness webView filters />);
    expect(screen.queryByTitle("Filters")).toBeNull();
    expect(screen.queryByRole("toolbar", { name: "Filters" })).toBeNull();
  });

  it("filter chips set and clear the view's filters", () => {
    const onView = vi.fn();
    render(<Harness filters onView={onView} />);
    fireEvent.click(screen.getByText("Serif"));
    fireEvent.click(screen.getByText("Variable"));
    expect(onView).toHaveBeenLastCalledWith(expect.objectContaining({ classification: "Serif", variableOnly: true }));
    fireEvent.click(screen.getByText("Serif"));
    expect(onView).toHaveBeenLastCalledWith(expect.objectContaining({ classification: undefined }));
    fireEvent.click(screen.getByText("Clear"));
    expect(onView).toHaveBeenLastCalledWith(expect.objectContaining({ classification: undefined, script: undefined, variableOnly: false }));
  });

  it("Escape with text clears it and goes no further; with no text it hides the filter bar", () => {
    const windowKeys = vi.fn();
    window.addEventListener("keydown", windowKeys);
    render(<Harness filters />);
    const field = screen.getByPlaceholderText("Search") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "gro" } });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(field.value).toBe("");
    expect(windowKeys).not.toHaveBeenCalled();
    expect(screen.getByRole("toolbar", { name: "Filters" })).toBeTruthy();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("toolbar", { name: "Filters" })).toBeNull();
    expect(windowKeys).toHaveBeenCalled();
    window.removeEventListener("keydown", windowKeys);
  });
});
