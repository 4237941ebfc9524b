// Stand-ins for the views that plug into the root as they land: each shows just enough for the
// window to be usable (the search field, the family names, the sidebar's drop targets).
import type { FamilyListProps, InspectorProps, SidebarProps, ToolbarProps, WebViewProps } from "./viewProps";

export function Sidebar(p: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="sidebar-head" data-drag-region />
      <nav>
        <button className={`side-item ${p.view.view === "all" ? "on" : ""}`} onClick={() => p.selectView("all")}>
          All Fonts <span className="pill-count">{p.counts.all}</span>
        </button>
        <div className="side-section" data-drop="folders">
          <div className="sub-label">Folders</div>
          {p.folders.map((f) => (
            <button key={f.id} className="side-item" onClick={() => p.selectView("folder", f.id)}>
              {f.name}
            </button>
          ))}
        </div>
        <div className="side-section">
          <div className="sub-label">Collections</div>
          {p.collections.map((c) => (
            <button
              key={c.id}
              className="side-item"
              data-drop={`collection:${c.id}`}
              onClick={() => p.selectView("collection", c.id)}
            >
              {c.name}
            </button>
          ))}
        </div>
      </nav>
    </aside>
  );
}

export function Toolbar(p: ToolbarProps) {
  return (
    <div className="toolbar" data-drag-region>
      <input
        ref={p.searchRef}
        className="field search"
        type="search"
        placeholder="Search"
        aria-label="Search"
        value={p.view.query}
        onChange={(e) => p.setView({ query: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === "Escape" && p.view.query !== "") {
            e.stopPropagation();
            p.setView({ query: "" });
          }
        }}
      />
      <button className="tb-btn" onClick={p.addFonts}>Add Fonts</button>
    </div>
  );
}

export function FamilyList(p: FamilyListProps) {
  if (p.loaded && p.families.length === 0) {
    return (
      <div className="empty-hint" data-hint={p.emptyHint}>
        {p.emptyHint === "library" ? (
          <button className="btn primary" onClick={p.addFonts}>Add Fonts</button>
        ) : (
          "No fonts"
        )}
      </div>
    );
  }
  return (
    <div className="family-list" role="listbox">
      {p.families.map((f) => (
        <div
          key={f.name}
          role="option"
          aria-selected={p.selection.has(f.name)}
          className={`family-row ${p.selection.has(f.name) ? "selected" : ""}`}
          onClick={(e) => p.onSelect(f.name, e.shiftKey ? "range" : e.metaKey || e.ctrlKey ? "toggle" : "only")}
          onContextMenu={(e) => {
            e.preventDefault();
            p.onContextMenu(f.name, e.clientX, e.clientY);
          }}
        >
          {f.name}
        </div>
      ))}
    </div>
  );
}

export function Inspector(p: InspectorProps) {
  return <aside className="inspector">{p.focus ? <h3>{p.focus.name}</h3> : null}</aside>;
}

export function WebCatalogView(p: WebViewProps) {
  return <div className="web-view" data-provider={p.provider} />;
}

export function WebInspector(_p: WebViewProps) {
  return <aside className="inspector" />;
}

export function ContextMenu(p: { menu: import("./viewProps").ContextMenuState; onClose: () => void }) {
  return (
    <div
      className="menu"
      role="menu"
      data-menu={p.menu.kind}
      style={{ position: "fixed", left: p.menu.x, top: p.menu.y }}
    />
  );
}
