// The inspector column for the selected catalogue family: its styles in their own faces, a
// waterfall, a tester and its details, with adding and the web embed code.
import "../inspector/inspector.css";
import "./webfonts.css";
import { useEffect, useState } from "react";
import { Check, Code, Info } from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { CatalogEntry } from "../bridge/types";
import { cssFamily } from "../text/css";
import { Download, Spinner } from "../ui/icons";
import { defaultVariant, embedCode, embedForms, variantLabel, variantWeight } from "./model";
import { useWebPreview } from "./previews";
import type { WebViewProps } from "./props";
import { useWebCatalog, type WebCatalogStore } from "./store";
import { providerName } from "./WebCatalogView";

export const WATERFALL_SIZES = [9, 10, 12, 14, 16, 18, 24, 32, 48, 64, 96];
const INTERFACE_FONT = "system-ui, sans-serif";
const WATERFALL_TEXT = "The quick brown fox jumps over the lazy dog";
const TESTER_TEXT = "Typography is the craft of endowing human language with a durable visual form.";
export const COPIED_TOAST_MS = 2000;

type Tab = "styles" | "sizes" | "tester" | "info";
const TABS: Array<{ key: Tab; label: string }> = [
  { key: "styles", label: "Styles" },
  { key: "sizes", label: "Sizes" },
  { key: "tester", label: "Tester" },
  { key: "info", label: "Info" },
];

const faceStack = (face: string | null) => (face ? `${cssFamily(face)}, ${INTERFACE_FONT}` : INTERFACE_FONT);

type Api = Pick<typeof commandApi, "webfontStyles">;

export function WebFontInspector(p: WebViewProps & { api?: Api; store?: WebCatalogStore }) {
  // The catalogue view beside it shows a failed load; the inspector only reads the entries.
  const entries = useWebCatalog(p.provider, p.store);
  const entry = p.selected ? entries?.find((e) => e.id === p.selected?.id) ?? null : null;
  const [tab, setTab] = useState<Tab>("styles");
  if (!entry) {
    return (
      <aside className="inspector" aria-label="Inspector">
        <div className="insp-hint">
          <Info size={22} />
          <p>Select a font to preview its styles before adding it.</p>
          <p className="sub">Press Space to hide this panel.</p>
        </div>
      </aside>
    );
  }
  return <EntryInspector key={`${entry.provider}\u0000${entry.id}`} {...p} entry={entry} tab={tab} setTab={setTab} />;
}

function EntryInspector(
  p: WebViewProps & { api?: Api; entry: CatalogEntry; tab: Tab; setTab: (t: Tab) => void },
) {
  const { entry, tab } = p;
  const api = p.api ?? commandApi;
  const [variants, setVariants] = useState(entry.variants);
  const [variant, setVariant] = useState(defaultVariant(entry));
  const [menu, setMenu] = useState(false);
  const busy = p.installing.has(entry.id);

  // Font Squirrel: the files inside the family's archive name its styles.
  useEffect(() => {
    if (entry.provider !== "fontsquirrel") return undefined;
    let live = true;
    api.webfontStyles(entry.provider, entry.id).then(
      (files) => {
        if (!live || files.length === 0) return;
        setVariants(files);
        setVariant(defaultVariant({ variants: files }));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [api, entry.provider, entry.id]);

  const text = p.sample || entry.family;
  const forms = embedForms(entry.provider);
  // "Copied" only once the clipboard took the code; a refused write is an error.
  const copy = (code: string) => {
    const write = navigator.clipboard
      ? navigator.clipboard.writeText(code)
      : Promise.reject(new Error("The clipboard is not available."));
    write.then(() => p.showToast({ title: "Copied", body: code }, COPIED_TOAST_MS), p.showError);
  };

  return (
    <aside className="inspector web-inspector" aria-label="Inspector" data-id={entry.id}>
      <div className="insp-head">
        <h2 className="title">{entry.family}</h2>
        <div className="sub-line">
          {entry.styles} {entry.styles === 1 ? "style" : "styles"} · {entry.category}
          {entry.designers ? ` · ${entry.designers}` : ""}
        </div>
        <div className="insp-actions">
          {entry.installed ? (
            <span className="pill in-library">
              <Check size={12} className="ok" /> In your library
            </span>
          ) : (
            <button className="btn primary" disabled={busy} onClick={() => void p.install(entry.provider, [entry.id])}>
              {busy ? <Spinner size={12} className="spin" /> : <Download size={12} />} Add &amp; Activate
            </button>
          )}
          {forms.length > 0 && (
            <span className="embed" onMouseLeave={() => setMenu(false)}>
              <button className="icon-btn" title="Copy web embed code" aria-label="Copy web embed code" onClick={() => setMenu(!menu)}>
                <Code size={13} />
              </button>
              {menu && (
                <div className="menu popover embed-menu">
                  <div className="sub-label">Copy embed code</div>
                  {forms.map((f) => (
                    <button
                      key={f.form}
                      className="item"
                      onClick={() => {
                        setMenu(false);
                        const code = embedCode(entry, f.form);
                        if (code !== null) copy(code);
                      }}
                    >
                      {f.label}
                    </button>
                  ))}
                </div>
              )}
            </span>
          )}
        </div>
      </div>
      <div className="tabs words">
        {TABS.map((t) => (
          <button key={t.key} className={tab === t.key ? "on" : undefined} onClick={() => p.setTab(t.key)}>
            {t.label}
          </button>
        ))}
      </div>
      <div className="insp-body">
        {tab === "styles" &&
          variants.map((v) => (
            <StyleRow key={v} entry={entry} variant={v} text={text} chosen={v === variant} choose={() => setVariant(v)} />
          ))}
        {(tab === "sizes" || tab === "tester") && variants.length > 1 && (
          <select className="field face-picker" aria-label="Style" value={variant} onChange={(e) => setVariant(e.target.value)}>
            {variants.map((v) => (
              <option key={v} value={v}>
                {variantLabel(v)}
              </option>
            ))}
          </select>
        )}
        {tab === "sizes" && <Sizes entry={entry} variant={variant} text={p.sample || WATERFALL_TEXT} />}
        {tab === "tester" && <Tester entry={entry} variant={variant} text={p.sample || TESTER_TEXT} />}
        {tab === "info" && <InfoList entry={entry} variants={variants} />}
      </div>
    </aside>
  );
}

function StyleRow(p: { entry: CatalogEntry; variant: string; text: string; chosen: boolean; choose: () => void }) {
  const face = useWebPreview(p.entry.provider, p.entry.id, p.variant, p.text, 0);
  const weight = variantWeight(p.variant);
  return (
    <button className={`style-row${p.chosen ? " selected" : ""}`} onClick={p.choose} data-variant={p.variant}>
      <div className="meta">
        <span>{variantLabel(p.variant)}</span>
        {weight !== null && <span>{weight}</span>}
      </div>
      <div className="text" style={{ fontFamily: faceStack(face), opacity: face ? 1 : 0.2 }} data-face={face ?? undefined}>
        {p.text}
      </div>
    </button>
  );
}

function Sizes(p: { entry: CatalogEntry; variant: string; text: string }) {
  const face = useWebPreview(p.entry.provider, p.entry.id, p.variant, null, 0);
  return (
    <div className="waterfall" style={{ fontFamily: faceStack(face), opacity: face ? 1 : 0.2 }} data-face={face ?? undefined}>
      {WATERFALL_SIZES.map((s) => (
        <div key={s} className="wf-row">
          <span className="wf-size" style={{ fontFamily: INTERFACE_FONT }}>{s}</span>
          <div className="wf-text" style={{ fontSize: s }} contentEditable suppressContentEditableWarning spellCheck={false}>
            {p.text}
          </div>
        </div>
      ))}
    </div>
  );
}

function Tester(p: { entry: CatalogEntry; variant: string; text: string }) {
  const face = useWebPreview(p.entry.provider, p.entry.id, p.variant, null, 0);
  const [size, setSize] = useState(32);
  return (
    <div>
      <textarea
        className="tester"
        aria-label="Sample text"
        spellCheck={false}
        defaultValue={p.text}
        style={{ fontFamily: faceStack(face), fontSize: size, opacity: face ? 1 : 0.3 }}
        data-face={face ?? undefined}
      />
      <label className="axis">
        <span>Size</span>
        <input type="range" min={8} max={160} value={size} onChange={(e) => setSize(Number(e.target.value))} />
        <span>{size}</span>
      </label>
      {!face && <div className="sub-label">Loading the font…</div>}
    </div>
  );
}

function InfoList(p: { entry: CatalogEntry; variants: string[] }) {
  const e = p.entry;
  const rows: Array<[string, string]> = [
    ["Source", providerName(e.provider)],
    ["Category", e.category],
    [e.provider === "fontsquirrel" ? "Foundry" : "Designers", e.designers],
    ["Styles", p.variants.map(variantLabel).join(", ")],
    ["Variable axes", e.axes.join(", ")],
    ["Languages", e.subsets.join(", ")],
    ["Added", e.added],
    ["License", e.license],
  ];
  return (
    <div className="kv info-kv">
      {rows
        .filter(([, v]) => v !== "")
        .flatMap(([k, v]) => [<span key={`${k}-k`}>{k}</span>, <span key={`${k}-v`}>{v}</span>])}
    </div>
  );
}
