// The inspector: everything about the focused library family — its header and actions, then
// the tabs Styles, Sizes, Tester, Glyphs, Similar & Pairings, Info and License — or the
// comparison of several selected families, or a hint when nothing has the focus.
import { useEffect, useState, type ComponentType } from "react";
import { Ampersand, ALargeSmall, Copy, Globe, Info, PenLine, Scale, Sparkles, Star, Trash2, Type, FolderOpen } from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { FaceInfo, FamilySummary, Memberships } from "../bridge/types";
import type { InspectorProps } from "./props";
import { usePlatformText } from "../text/platform";
import { ApplyFontMenu } from "./ApplyFontMenu";
import { CompareView } from "./CompareView";
import { DiscoverTab } from "./DiscoverTab";
import { GlyphsTab } from "./GlyphsTab";
import { InfoTab } from "./InfoTab";
import { LicenseEditor } from "./LicenseEditor";
import { activationButton, copyCss, headerLine, reloadKey, type TabKey } from "./model";
import { SizesTab, StylesTab } from "./StylesTab";
import { TesterTab } from "./TesterTab";
import "./inspector.css";

interface TabRow {
  key: TabKey;
  label: string;
  Icon: ComponentType<{ size?: number }>;
}

const TABS: TabRow[] = [
  { key: "styles", label: "Styles", Icon: Type },
  { key: "sizes", label: "Sizes", Icon: ALargeSmall },
  { key: "tester", label: "Tester", Icon: PenLine },
  { key: "glyphs", label: "Glyphs", Icon: Ampersand },
  { key: "discover", label: "Similar & Pairings", Icon: Sparkles },
  { key: "info", label: "Info", Icon: Info },
  { key: "license", label: "License", Icon: Scale },
];

export function InspectorPanel(p: InspectorProps) {
  const [tab, setTab] = useState<TabKey>("styles");
  if (p.selected.length > 1) return <CompareView families={p.selected} sample={p.sample} />;
  if (p.focus === null) {
    return (
      <aside className="inspector" aria-label="Inspector">
        <div className="insp-hint">
          <Info size={22} />
          <p>Select a font to see its styles, sizes, glyphs and details.</p>
          <p className="sub">Press Space to hide this panel.</p>
        </div>
      </aside>
    );
  }
  return <FamilyPanel {...p} family={p.focus} tab={tab} setTab={setTab} />;
}

interface Loaded {
  family: string;
  faces: FaceInfo[];
  memberships: Memberships;
}

interface FamilyPanelProps extends InspectorProps {
  family: FamilySummary;
  tab: TabKey;
  setTab: (tab: TabKey) => void;
}

function FamilyPanel(p: FamilyPanelProps) {
  const { family, actions } = p;
  const platform = usePlatformText();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const key = reloadKey(family, p.collections, p.tags);
  const { name, system, defaultId } = family;

  // Faces and memberships together, stored only when both have come and the family asked for
  // still has the focus (a newer key makes this request's answers stale).
  useEffect(() => {
    let current = true;
    Promise.all([commandApi.familyFaces(name, system), commandApi.familyMemberships(name)]).then(
      ([faces, memberships]) => {
        if (!current) return;
        setLoaded({ family: name, faces, memberships });
        setSelectedId((id) => (id !== null && faces.some((f) => f.id === id) ? id : defaultId));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [key, name, system, defaultId]);

  const mine = loaded !== null && loaded.family === name ? loaded : null;
  const faces = mine?.faces ?? [];
  const memberships = mine?.memberships ?? { collections: [], tags: [] };
  const shown = faces.find((f) => f.id === selectedId) ?? faces[0] ?? null;
  const count = mine ? faces.length : family.styles;
  const tabs = system ? TABS.filter((t) => t.key !== "license") : TABS;
  const activation = activationButton(family.active, family.styles);
  const families = [name];

  return (
    // The family and how many of its faces have come (none yet: empty), for checks from outside.
    <aside className="inspector" aria-label="Inspector" data-family={name} data-faces={mine ? faces.length : undefined}>
      <div className="insp-head">
        <h2 className="title">{name}</h2>
        <div className="sub-line">{headerLine(count, family)}</div>
        <div className="insp-actions">
          {system ? (
            <span className="pill">Installed system font</span>
          ) : (
            <>
              <button
                type="button"
                className={`btn${activation.primary ? " primary" : ""}`}
                onClick={() => void actions.setActive(families, activation.on)}
              >
                {activation.label}
              </button>
              <button
                type="button"
                className={`square star${family.starred ? " on" : ""}`}
                title={family.starred ? "Unstar" : "Star"}
                aria-label={family.starred ? "Unstar" : "Star"}
                onClick={() => void actions.star(families, !family.starred)}
              >
                <Star size={15} fill={family.starred ? "currentColor" : "none"} />
              </button>
            </>
          )}
          {shown && (
            <>
              <button
                type="button"
                className="square"
                title={platform.reveal}
                aria-label={platform.reveal}
                onClick={() => void actions.reveal(shown.id)}
              >
                <FolderOpen size={15} />
              </button>
              {platform.applyFont && (
                <ApplyFontMenu face={shown} apply={(id, bundleId, appName) => void actions.apply(id, bundleId, appName)} />
              )}
            </>
          )}
          <button
            type="button"
            className="square"
            title="Export as web font kit (WOFF2 + CSS)"
            aria-label="Export as web font kit (WOFF2 + CSS)"
            onClick={() => actions.exportKit(families)}
          >
            <Globe size={15} />
          </button>
          <button
            type="button"
            className="square"
            title="Copy CSS font-family"
            aria-label="Copy CSS font-family"
            onClick={() => void actions.copy(copyCss(name, shown))}
          >
            <Copy size={15} />
          </button>
          {!system && (
            <button
              type="button"
              className="square danger"
              title="Remove from Library"
              aria-label="Remove from Library"
              onClick={() => void actions.remove(families)}
            >
              <Trash2 size={15} />
            </button>
          )}
        </div>
      </div>
      {/* Buttons that show a part of the inspector, not tabs: a tab list's keys are the arrows,
          which move through the family list here. */}
      <div className="tabs icons" role="group" aria-label="Show in the inspector">
        {tabs.map(({ key: k, label, Icon }) => (
          <button
            type="button"
            key={k}
            className={p.tab === k ? "on" : undefined}
            aria-pressed={p.tab === k}
            title={label}
            aria-label={label}
            data-tab={k}
            onClick={() => p.setTab(k)}
          >
            <Icon size={16} />
          </button>
        ))}
      </div>
      {/* The part shown: a Tab stop of its own, so the keyboard can scroll a part that holds no
          control (a system family's Info). */}
      <div className="insp-body" data-tab={p.tab} role="group" aria-label={tabs.find((t) => t.key === p.tab)?.label} tabIndex={0}>
        <TabBody {...p} faces={faces} shown={shown} memberships={memberships} select={setSelectedId} />
      </div>
    </aside>
  );
}

interface BodyProps extends FamilyPanelProps {
  faces: FaceInfo[];
  shown: FaceInfo | null;
  memberships: Memberships;
  select: (id: number) => void;
}

function TabBody(p: BodyProps) {
  const { family, shown, faces } = p;
  switch (p.tab) {
    case "styles":
      return <StylesTab family={family} faces={faces} shown={shown} sample={p.sample} select={p.select} />;
    case "sizes":
      return <SizesTab faces={faces} shown={shown} sample={p.sample} select={p.select} />;
    case "tester":
      return shown ? <TesterTab face={shown} sample={p.sample} /> : null;
    case "glyphs":
      return shown ? <GlyphsTab face={shown} copy={(t) => void p.actions.copy(t)} /> : null;
    case "discover":
      return <DiscoverTab family={family} pickFamily={p.pickFamily} />;
    case "info":
      return (
        <InfoTab
          family={family}
          faces={faces}
          shown={shown}
          select={p.select}
          collections={p.collections}
          tags={p.tags}
          memberships={p.memberships}
          actions={p.actions}
        />
      );
    case "license":
      // A system family keeps no licence record: the tab stays chosen but shows nothing.
      return family.system ? null : <LicenseEditor family={family.name} showError={p.showError} />;
  }
}
