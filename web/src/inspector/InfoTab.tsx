// The Info tab: the shown face's details, then the family's collections and tags.
import { Fragment } from "react";
import type { FaceInfo, FamilySummary, GroupKind, GroupSummary, Memberships } from "../bridge/types";
import type { FamilyActions } from "../library/familyActions";
import { FacePicker } from "./StylesTab";
import { grouped } from "./model";

interface InfoProps {
  family: FamilySummary;
  faces: FaceInfo[];
  shown: FaceInfo | null;
  select: (id: number) => void;
  collections: GroupSummary[];
  tags: GroupSummary[];
  memberships: Memberships;
  actions: FamilyActions;
}

interface Row {
  label: string;
  value: string;
  mono?: boolean;
}

/** The detail rows of a face, in their fixed order; rows without a value are left out. */
export function infoRows(f: FaceInfo): Row[] {
  let style = `${f.style} · ${f.weight}`;
  if (f.width !== 100) style += ` · width ${f.width}%`;
  if (f.italic) style += " · italic";
  let kind = f.format.toUpperCase();
  if (f.variable) kind += " · variable";
  if (f.color) kind += " · color";
  const rows: Row[] = [
    { label: "PostScript name", value: f.psName, mono: true },
    { label: "Family", value: f.family },
    { label: "Style", value: style },
    { label: "Kind", value: kind },
    { label: "Version", value: f.version },
    { label: "Location", value: f.path, mono: true },
    { label: "Manufacturer", value: f.foundry },
    { label: "Designer", value: f.designer },
    { label: "Unique name", value: f.fullName },
    { label: "Copyright", value: f.copyright },
    { label: "License", value: f.license },
    { label: "License URL", value: f.licenseUrl },
    { label: "Languages", value: (f.scripts ?? []).join(", ") },
    { label: "Glyphs", value: grouped(f.glyphs) },
    { label: "Description", value: f.description },
  ];
  return rows.filter((r) => r.value !== "");
}

export function InfoTab(p: InfoProps) {
  const family = [p.family.name];
  const pills = (kind: GroupKind, groups: GroupSummary[], member: number[]) => (
    <div className="pills">
      {groups.map((g) => {
        const on = member.includes(g.id);
        return (
          <button
            type="button"
            key={g.id}
            className={`pill${on ? " on" : ""}`}
            data-group={g.id}
            aria-pressed={on}
            onClick={() => void p.actions.link(kind, g.id, family, !on)}
          >
            {kind === "tag" && <span className="tag-dot" style={{ background: g.color ?? undefined }} />}
            {g.name}
          </button>
        );
      })}
      <button type="button" className="pill" onClick={() => void p.actions.createGroup(kind, family)}>+ New</button>
    </div>
  );
  return (
    <div>
      <FacePicker faces={p.faces} shown={p.shown} select={p.select} />
      {p.shown && (
        <div className="kv info-kv">
          {infoRows(p.shown).map((r) => (
            <Fragment key={r.label}>
              <span>{r.label}</span>
              <span className={`selectable${r.mono ? " mono" : ""}`}>{r.value}</span>
            </Fragment>
          ))}
        </div>
      )}
      {!p.family.system && (
        <>
          <h3>Collections</h3>
          {pills("collection", p.collections, p.memberships.collections)}
          <h3>Tags</h3>
          {pills("tag", p.tags, p.memberships.tags)}
        </>
      )}
    </div>
  );
}
