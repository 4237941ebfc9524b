// The fields a smart-filter condition can test, with their operators and values.
import type { Condition } from "../bridge/types";
import { classificationNames, scriptNames } from "../constants/tables";

export interface SmartFieldDef {
  field: string;
  label: string;
  ops: [string, string][];
  /** Value choices (value, label); absent for free text or numbers. */
  values?: [string, string][];
  numeric?: boolean;
}

const textOps: [string, string][] = [["contains", "contains"], ["notContains", "does not contain"]];
const isOps: [string, string][] = [["is", "is"], ["isNot", "is not"]];
const yesNo: [string, string][] = [["yes", "Yes"], ["no", "No"]];
const asIs = (names: readonly string[]): [string, string][] => names.map((n) => [n, n]);

export const smartFieldDefs: readonly SmartFieldDef[] = [
  { field: "name", label: "Family name", ops: textOps },
  { field: "category", label: "Category", ops: isOps, values: asIs(classificationNames) },
  { field: "language", label: "Languages", ops: textOps, values: asIs(scriptNames) },
  { field: "activation", label: "Activation", ops: [["is", "is"]], values: [["activated", "Activated"], ["deactivated", "Deactivated"]] },
  { field: "starred", label: "Starred", ops: [["is", "is"]], values: yesNo },
  { field: "variable", label: "Variable font", ops: [["is", "is"]], values: yesNo },
  { field: "format", label: "Format", ops: isOps, values: ["ttf", "otf", "ttc", "otc"].map((f) => [f, f.toUpperCase()]) },
  { field: "styles", label: "Number of styles", ops: [["atLeast", "is at least"], ["atMost", "is at most"]], numeric: true },
  { field: "foundry", label: "Foundry", ops: textOps },
  { field: "designer", label: "Designer", ops: textOps },
  { field: "license", label: "License text", ops: textOps },
  { field: "licenseStatus", label: "License status", ops: [["is", "is"]], values: [["licensed", "On record"], ["open", "Open source"], ["unknown", "Unknown"]] },
];

/** The definition of a field; an unknown field is shown as the family name. */
export const fieldDef = (field: string): SmartFieldDef => smartFieldDefs.find((d) => d.field === field) ?? smartFieldDefs[0];

export function defaultCondition(field = "category"): Condition {
  const d = fieldDef(field);
  return { field: d.field, op: d.ops[0][0], value: d.values ? d.values[0][0] : d.numeric ? "4" : "" };
}
