// The window's toolbar: preview size, preview text, layout, inspector, search and filters.
import "./toolbar.css";
import { useEffect, useRef, useState } from "react";
import { Filter, Grid2x2, Info, List, PanelLeft, PenLine, Search, Trash2, X } from "lucide-react";
import { classificationNames, scriptNames } from "../constants/tables";
import type { RefObject } from "react";
import type { PreviewPreset } from "../constants/tables";
import type { LibraryView } from "../library/view";
import type { Layout } from "../prefs/usePreference";
import { AddMenu } from "./AddMenu";
import { canSavePreset, setFilterCount, withPreset } from "./presets";

export type ViewSetter = (next: Partial<LibraryView>) => void;

export interface ToolbarProps {
  view: LibraryView;
  setView: ViewSetter;
  sample: string;
  setSample: (v: string) => void;
  presets: PreviewPreset[];
  setPresets: (v: PreviewPreset[]) => void;
  size: number;
  setSize: (v: number) => void;
  layout: Layout;
  setLayout: (v: Layout) => void;
  sidebar: boolean;
  setSidebar: (v: boolean) => void;
  filters: boolean;
  setFilters: (v: boolean) => void;
  inspector: boolean;
  setInspector: (v: boolean) => void;
  addFonts: () => void;
  searchRef: RefObject<HTMLInputElement | null>;
  webView: boolean;
}

export interface ToolbarExtraProps {
  addFolder?: () => void;
}

export function Toolbar(p: ToolbarProps & ToolbarExtraProps) {
  const [editor, setEditor] = useState(false);
  const filterCount = setFilterCount(p.view);
  return (
    <>
      <div className="toolbar" data-drag-region>
        {!p.sidebar && (
          <div className="toolbar-lead">
            <button type="button" className="square" title="Show Sidebar" aria-label="Show Sidebar" onClick={() => p.setSidebar(true)}>
              <PanelLeft size={16} />
            </button>
            <AddMenu addFonts={p.addFonts} addFolder={p.addFolder ?? (() => undefined)} />
          </div>
        )}
        <div className="capsule size-capsule" title="Preview size">
          <span className="size-a small">A</span>
          <input
            type="range"
            min={12}
            max={144}
            value={p.size}
            aria-label="Preview size"
            onChange={(e) => p.setSize(Number(e.target.value))}
          />
          <span className="size-a large">A</span>
        </div>
        <div className="toolbar-space" data-drag-region />
        <div style={{ position: "relative" }}>
          <button
            type="button"
            className={`square${p.sample !== "" || editor ? " on" : ""}`}
            title="Edit Preview"
            aria-label="Edit Preview"
            aria-pressed={editor}
            onClick={() => setEditor((o) => !o)}
          >
            <PenLine size={16} />
          </button>
          {editor && <PreviewEditor {...p} close={() => setEditor(false)} />}
        </div>
        <div className="segmented">
          <button type="button" className={p.layout === "grid" ? "on" : ""} title="Grid view" aria-label="Grid view" onClick={() => p.setLayout("grid")}>
            <Grid2x2 size={14} />
          </button>
          <button type="button" className={p.layout === "list" ? "on" : ""} title="List" aria-label="List" onClick={() => p.setLayout("list")}>
            <List size={14} />
          </button>
        </div>
        <button
          type="button"
          className={`square${p.inspector ? " on" : ""}`}
          title="Info Pane (Space)"
          aria-label="Info Pane (Space)"
          aria-pressed={p.inspector}
          onClick={() => p.setInspector(!p.inspector)}
        >
          <Info size={16} />
        </button>
        <div className="search-capsule">
          <Search size={13} className="search-icon" />
          <input
            ref={p.searchRef}
            className="field search"
            type="search"
            placeholder="Search"
            aria-label="Search"
            value={p.view.query}
            onChange={(e) => p.setView({ query: e.target.value })}
            onKeyDown={(e) => {
              if (e.key !== "Escape") return;
              if (p.view.query !== "") {
                e.stopPropagation();
                e.nativeEvent.stopImmediatePropagation?.();
                p.setView({ query: "" });
              } else {
                p.setFilters(false);
              }
            }}
          />
          {!p.webView && (
            <button
              type="button"
              className={`icon-btn filter-btn${p.filters || filterCount > 0 ? " on" : ""}`}
              title="Filters"
              aria-label="Filters"
              aria-pressed={p.filters}
              onClick={() => p.setFilters(!p.filters)}
            >
              <Filter size={13} />
              {filterCount > 0 && <span className="badge">{filterCount}</span>}
            </button>
          )}
        </div>
      </div>
      {p.filters && !p.webView && <FilterBar {...p} />}
    </>
  );
}

function FilterBar(p: ToolbarProps) {
  const v = p.view;
  const any = setFilterCount(v) > 0;
  return (
    <div className="filter-bar" role="toolbar" aria-label="Filters">
      {classificationNames.map((c) => (
        <button
          key={c}
          type="button"
          className={`chip${v.classification === c ? " on" : ""}`}
          aria-pressed={v.classification === c}
          onClick={() => p.setView({ classification: v.classification === c ? undefined : c })}
        >
          {c}
        </button>
      ))}
      <button
        type="button"
        className={`chip${v.variableOnly ? " on" : ""}`}
        aria-pressed={v.variableOnly}
        onClick={() => p.setView({ variableOnly: !v.variableOnly })}
      >
        Variable
      </button>
      <select
        className="field"
        title="Language support"
        aria-label="Language support"
        value={v.script ?? ""}
        onChange={(e) => p.setView({ script: e.target.value === "" ? undefined : e.target.value })}
      >
        <option value="">Any language</option>
        {scriptNames.map((s) => (
          <option key={s} value={s}>{s}</option>
        ))}
      </select>
      {any && (
        <button
          type="button"
          className="chip"
          onClick={() => p.setView({ classification: undefined, script: undefined, variableOnly: false })}
        >
          <X size={12} /> Clear
        </button>
      )}
    </div>
  );
}

function PreviewEditor(p: ToolbarProps & { close: () => void }) {
  const field = useRef<HTMLInputElement | null>(null);
  useEffect(() => field.current?.focus(), []);
  const choose = (text: string) => {
    p.setSample(text);
    p.close();
  };
  return (
    <div className="menu popover preview-editor" style={{ width: 320, right: 0 }} onClick={(e) => e.stopPropagation()}>
      <div className="sub-label">Preview text</div>
      <div className="preview-field">
        <input
          ref={field}
          className="field"
          placeholder="Font name"
          aria-label="Preview text"
          value={p.sample}
          onChange={(e) => p.setSample(e.target.value)}
        />
        {p.sample !== "" && (
          <button type="button" className="icon-btn" title="Show font names" aria-label="Show font names" onClick={() => p.setSample("")}>
            <X size={12} />
          </button>
        )}
      </div>
      <button type="button" className="item" onClick={() => choose("")}>Font name</button>
      {p.presets.map((preset, i) => (
        <div key={`${i}:${preset.label}`} className="preset-row">
          <button type="button" className="item" title={preset.value} onClick={() => choose(preset.value)}>
            {preset.label} <span className="preset-text">{preset.value}</span>
          </button>
          <button
            type="button"
            className="icon-btn preset-delete"
            title="Delete preset"
            aria-label="Delete preset"
            onClick={() => p.setPresets(p.presets.filter((_, j) => j !== i))}
          >
            <Trash2 size={12} />
          </button>
        </div>
      ))}
      <hr />
      <button
        type="button"
        className="item"
        disabled={!canSavePreset(p.sample, p.presets)}
        onClick={() => p.setPresets(withPreset(p.sample, p.presets))}
      >
        Save as Preset
      </button>
    </div>
  );
}
