// The sheet in which a smart filter's rules are composed, with a live count of the matches.
import "./smartfilter.css";
import { useEffect, useRef, useState } from "react";
import { Minus, Plus } from "lucide-react";
import { commandApi, type CommandApi } from "../bridge/commands";
import type { Condition, Rules, SmartFilterInfo } from "../bridge/types";
import type { ShowError } from "../ui/toasts";
import { Sheet } from "../ui/Sheet";
import { defaultCondition, fieldDef, smartFieldDefs } from "./fields";

export const COUNT_DELAY_MS = 150;

export interface SmartFilterEditorProps {
  initial: SmartFilterInfo | null;
  onClose: () => void;
  /** Shows the saved filter: the view becomes "smart" with its id. */
  onSaved: (id: number) => void;
  showError: ShowError;
  api?: Pick<CommandApi, "countSmartFilter" | "saveSmartFilter">;
}

const newRules = (): Rules => ({ match: "all", conditions: [defaultCondition("category"), defaultCondition("activation")] });
const number = new Intl.NumberFormat();

export function SmartFilterEditor(p: SmartFilterEditorProps) {
  const api = p.api ?? commandApi;
  const [name, setName] = useState(p.initial?.name ?? "New Smart Filter");
  const [rules, setRules] = useState<Rules>(() =>
    p.initial ? { match: p.initial.rules.match, conditions: p.initial.rules.conditions.map((c) => ({ ...c })) } : newRules(),
  );
  const [count, setCount] = useState<number | null>(null);
  const nameRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    nameRef.current?.focus();
    nameRef.current?.select();
  }, []);

  // The count follows the rules 150 ms after their last change.
  useEffect(() => {
    let live = true;
    const t = setTimeout(() => {
      api.countSmartFilter(rules).then(
        (list) => live && setCount(list.length),
        () => live && setCount(null),
      );
    }, COUNT_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [rules, api]);

  const setCondition = (i: number, c: Condition) =>
    setRules((r) => ({ ...r, conditions: r.conditions.map((x, j) => (j === i ? c : x)) }));
  const insertAfter = (i: number) =>
    setRules((r) => ({ ...r, conditions: [...r.conditions.slice(0, i + 1), defaultCondition("category"), ...r.conditions.slice(i + 1)] }));
  const remove = (i: number) =>
    setRules((r) => (r.conditions.length <= 1 ? r : { ...r, conditions: r.conditions.filter((_, j) => j !== i) }));

  const save = async () => {
    try {
      const id = await api.saveSmartFilter(p.initial?.id ?? null, name, rules);
      p.onSaved(id);
      p.onClose();
    } catch (e) {
      p.showError(e);
    }
  };

  return (
    <Sheet label="Smart Filter" width={640} onClose={p.onClose} className="smart-filter-editor">
      <label className="sf-name">
        Smart Filter name:
        <input
          ref={nameRef}
          className="field"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void save();
            }
          }}
        />
      </label>
      <div className="sf-rules">
        <div className="sf-head">
          <select
            className="field"
            aria-label="Match"
            value={rules.match}
            onChange={(e) => setRules((r) => ({ ...r, match: e.target.value === "any" ? "any" : "all" }))}
          >
            <option value="all">All</option>
            <option value="any">Any</option>
          </select>
          <span>of the following are true</span>
          <button type="button" className="icon-btn" title="Add condition" aria-label="Add condition"
            onClick={() => setRules((r) => ({ ...r, conditions: [...r.conditions, defaultCondition("category")] }))}>
            <Plus size={13} />
          </button>
        </div>
        {rules.conditions.map((c, i) => {
          const d = fieldDef(c.field);
          return (
            <div key={i} className="sf-row" data-condition={i}>
              <select className="field" aria-label="Field" value={d.field} onChange={(e) => setCondition(i, defaultCondition(e.target.value))}>
                {smartFieldDefs.map((f) => (
                  <option key={f.field} value={f.field}>{f.label}</option>
                ))}
              </select>
              {d.ops.length > 1 ? (
                <select className="field" aria-label="Operator" value={c.op} onChange={(e) => setCondition(i, { ...c, op: e.target.value })}>
                  {d.ops.map(([v, l]) => (
                    <option key={v} value={v}>{l}</option>
                  ))}
                </select>
              ) : (
                <span className="sf-op">{d.ops[0][1]}</span>
              )}
              {d.values ? (
                <select className="field" aria-label="Value" value={c.value} onChange={(e) => setCondition(i, { ...c, value: e.target.value })}>
                  {d.values.map(([v, l]) => (
                    <option key={v} value={v}>{l}</option>
                  ))}
                </select>
              ) : (
                <input
                  className="field"
                  aria-label="Value"
                  type={d.numeric ? "number" : "text"}
                  min={d.numeric ? 1 : undefined}
                  placeholder={d.numeric ? undefined : "text"}
                  value={c.value}
                  onChange={(e) => setCondition(i, { ...c, value: e.target.value })}
                />
              )}
              <button type="button" className="icon-btn" title="Remove condition" aria-label="Remove condition"
                disabled={rules.conditions.length <= 1} onClick={() => remove(i)}>
                <Minus size={13} />
              </button>
              <button type="button" className="icon-btn" title="Add condition" aria-label="Add condition" onClick={() => insertAfter(i)}>
                <Plus size={13} />
              </button>
            </div>
          );
        })}
      </div>
      <div className="sheet-foot">
        <span className="sf-count" data-count={count ?? ""}>
          {count === null ? "" : `${number.format(count)} matching ${count === 1 ? "family" : "families"}`}
        </span>
        <div className="sf-buttons">
          <button type="button" className="btn" onClick={p.onClose}>Cancel</button>
          <button type="button" className="btn primary" disabled={name.trim() === ""} onClick={() => void save()}>OK</button>
        </div>
      </div>
    </Sheet>
  );
}
