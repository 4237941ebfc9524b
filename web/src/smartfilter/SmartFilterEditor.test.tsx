import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { defaultCondition } from "./fields";
import { SmartFilterEditor, type SmartFilterEditorProps } from "./SmartFilterEditor";

vi.mock("../bridge/commands", () => ({ commandApi: {} }));

function setup(over: Partial<SmartFilterEditorProps> = {}) {
  const api = {
    countSmartFilter: vi.fn().mockResolvedValue([{}, {}, {}]),
    saveSmartFilter: vi.fn().mockResolvedValue(12),
  };
  const props: SmartFilterEditorProps = { initial: null, onClose: vi.fn(), onSaved: vi.fn(), showError: vi.fn(), api: api as never, ...over };
  render(<SmartFilterEditor {...props} />);
  return { api, props };
}

const rows = () => [...document.querySelectorAll(".sf-row")] as HTMLElement[];

describe("smart filter editor", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["category", { field: "category", op: "is", value: "Sans Serif" }],
    ["styles", { field: "styles", op: "atLeast", value: "4" }],
    ["foundry", { field: "foundry", op: "contains", value: "" }],
    ["licenseStatus", { field: "licenseStatus", op: "is", value: "licensed" }],
    ["unknown", { field: "name", op: "contains", value: "" }],
  ])("default condition of %s", (field, want) => {
    expect(defaultCondition(field)).toEqual(want);
  });

  it("counts 150 ms after the last change of the rules, not of the name", async () => {
    const { api } = setup();
    await act(async () => vi.advanceTimersByTime(149));
    expect(api.countSmartFilter).not.toHaveBeenCalled();
    fireEvent.change(within(rows()[0]).getByLabelText("Value"), { target: { value: "Serif" } });
    await act(async () => vi.advanceTimersByTime(149));
    expect(api.countSmartFilter).not.toHaveBeenCalled();
    fireEvent.change(screen.getByDisplayValue("New Smart Filter"), { target: { value: "Serifs" } });
    await act(async () => vi.advanceTimersByTime(1));
    expect(api.countSmartFilter).toHaveBeenCalledTimes(1);
    expect(api.countSmartFilter).toHaveBeenCalledWith({
      match: "all",
      conditions: [{ field: "category", op: "is", value: "Serif" }, { field: "activation", op: "is", value: "activated" }],
    });
    expect(screen.getByText("3 matching families")).toBeTruthy();
  });

  it("a new field replaces the condition; removing stops at one", async () => {
    setup();
    fireEvent.change(within(rows()[0]).getByLabelText("Field"), { target: { value: "styles" } });
    expect((within(rows()[0]).getByLabelText("Value") as HTMLInputElement).value).toBe("4");
    expect(within(rows()[0]).getByLabelText("Operator")).toHaveProperty("value", "atLeast");
    fireEvent.change(within(rows()[0]).getByLabelText("Field"), { target: { value: "foundry" } });
    expect(within(rows()[0]).getByLabelText("Operator")).toHaveProperty("value", "contains");
    fireEvent.click(within(rows()[1]).getByTitle("Remove condition"));
    expect(rows()).toHaveLength(1);
    expect(within(rows()[0]).getByTitle("Remove condition")).toHaveProperty("disabled", true);
  });

  it("saves an edited filter under its id and shows it; a refusal stays open with the error", async () => {
    const initial = { id: 7, name: "Old", rules: { match: "any" as const, conditions: [defaultCondition("starred")] } };
    const { api, props } = setup({ initial });
    await act(async () => fireEvent.click(screen.getByText("OK")));
    expect(api.saveSmartFilter).toHaveBeenCalledWith(7, "Old", initial.rules);
    expect(props.onSaved).toHaveBeenCalledWith(12);
    expect(props.onClose).toHaveBeenCalled();
    api.saveSmartFilter.mockRejectedValueOnce("Name must be 1–200 characters");
    (props.onClose as ReturnType<typeof vi.fn>).mockClear();
    const field = screen.getByDisplayValue("Old");
    fireEvent.change(field, { target: { value: "" } });
    expect(screen.getByText("OK")).toHaveProperty("disabled", true);
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    expect(props.showError).toHaveBeenCalledWith("Name must be 1–200 characters");
    expect(props.onClose).not.toHaveBeenCalled();
  });
});
