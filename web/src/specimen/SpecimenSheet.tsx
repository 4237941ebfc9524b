// A printable type specimen of library families: one page per family with its name, its
// character set, every style and running text at three sizes, set in the family's own faces.
// Every face it asks for stays pinned in the page-wide loader until the sheet closes, so a
// specimen of more faces than the loader keeps still prints each page in its own faces.
import "./specimen.css";
import { useEffect, useId, useRef, useState } from "react";
import { Printer } from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { FaceInfo } from "../bridge/types";
import { faceFamilyName, libraryFaceLoader, type LibraryFaceLoader } from "../faces/loader";
import { cssFamily } from "../text/css";
import { Close } from "../ui/icons";
import { useModal } from "../ui/modal";

const CAPITALS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const SMALL = "abcdefghijklmnopqrstuvwxyz";
const FIGURES = "0123456789 & ! ? @ € $ % ( ) „“ ‚‘ – —";
export const STYLE_SAMPLE = "The quick brown fox jumps over the lazy dog";
const RUNNING_TEXT =
  "Typography is the art and technique of arranging type to make written language legible, readable and " +
  "appealing when displayed. The arrangement of type involves selecting typefaces, point sizes, line lengths, " +
  "line spacing and letter spacing.";
const RUNNING_SIZES = [10, 12, 16];

type Api = Pick<typeof commandApi, "familyFaces" | "printWindow">;

export interface SpecimenProps {
  families: string[];
  sample: string;
  onClose: () => void;
  /** Whether the window's buttons sit inside the page, at the bar's left (macOS). */
  inPageWindowButtons?: boolean;
  api?: Api;
  loader?: LibraryFaceLoader;
}

/** The face a family's heading, character set and running text use. */
export const defaultFace = (faces: readonly FaceInfo[]): FaceInfo | undefined =>
  faces.find((f) => !f.italic && f.weight === 400) ?? faces[0];

/** A family's faces: its library faces, else (a system family) its system faces. */
async function facesOf(api: Api, family: string): Promise<FaceInfo[]> {
  const own = await api.familyFaces(family, false);
  return own.length > 0 ? own : api.familyFaces(family, true);
}

const faceStack = (face: FaceInfo | undefined) => (face ? `${cssFamily(faceFamilyName(face.id))}` : undefined);

export function SpecimenSheet(p: SpecimenProps) {
  const api = p.api ?? commandApi;
  const loader = p.loader ?? libraryFaceLoader;
  const frame = useRef<HTMLDivElement | null>(null);
  const place = useModal(frame, p.onClose);
  const titleId = useId();
  // The faces per family, set once every face has finished loading.
  const [faces, setFaces] = useState<FaceInfo[][] | null>(null);
  const families = p.families;

  useEffect(() => {
    let live = true;
    const unpins: Array<() => void> = [];
    void Promise.all(families.map((f) => facesOf(api, f)))
      .then(async (lists) => {
        if (!live) return;
        const ids = [...new Set(lists.flat().map((f) => f.id))];
        for (const id of ids) unpins.push(loader.pin(id));
        await Promise.all(ids.map((id) => loader.load(id)));
        if (live) setFaces(lists);
      })
      .catch(() => undefined); // the pages keep their drawing from the names; Close still works
    return () => {
      live = false;
      for (const unpin of unpins) unpin();
    };
  }, [api, loader, families]);

  const n = families.length;
  return (
    <div
      ref={frame}
      className="specimen-sheet"
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      tabIndex={-1}
      style={place.style}
      data-ready={faces !== null}
    >
      <div className={`specimen-bar${p.inPageWindowButtons ? " window-buttons" : ""}`}>
        <span className="specimen-title" id={titleId}>
          Specimen · {n} {n === 1 ? "family" : "families"}
        </span>{" "}
        <button className="btn primary" disabled={faces === null} onClick={() => void api.printWindow()}>
          <Printer size={13} /> Print / Save as PDF
        </button>
        <button className="btn" onClick={p.onClose}>
          <Close size={13} /> Close
        </button>
      </div>
      <div className="specimen-canvas" tabIndex={0} data-initial-focus>
        {families.map((family, i) => (
          <FamilyPage key={`${i}-${family}`} family={family} faces={faces?.[i] ?? []} sample={p.sample} />
        ))}
      </div>
    </div>
  );
}

function FamilyPage(p: { family: string; faces: FaceInfo[]; sample: string }) {
  const main = defaultFace(p.faces);
  const mainFont = faceStack(main);
  const count = p.faces.length;
  const meta = [`${count} ${count === 1 ? "style" : "styles"}`];
  if (main?.designer) meta.push(main.designer);
  if (main?.foundry) meta.push(main.foundry);
  if (main?.version) meta.push(`Version ${main.version}`);
  return (
    <section className="specimen-page" data-family={p.family}>
      <h1 className="specimen-name" style={{ fontFamily: mainFont }}>
        {p.family}
      </h1>
      <div className="specimen-meta">{meta.join(" · ")}</div>
      <div className="specimen-charset" style={{ fontFamily: mainFont }}>
        <div>{CAPITALS}</div>
        <div>{SMALL}</div>
        <div>{FIGURES}</div>
      </div>
      {p.faces.map((f) => (
        <div key={f.id} className="specimen-style" data-face={faceFamilyName(f.id)}>
          <div className="specimen-style-name">{f.style}</div>
          <div className="specimen-style-sample" style={{ fontFamily: faceStack(f) }}>
            {p.sample || STYLE_SAMPLE}
          </div>
        </div>
      ))}
      <div className="specimen-columns">
        {RUNNING_SIZES.map((s) => (
          <div key={s}>
            <div className="specimen-size">{s} pt</div>
            <p style={{ fontFamily: mainFont, fontSize: `${s}pt` }}>{RUNNING_TEXT}</p>
          </div>
        ))}
      </div>
      {main?.license && <footer className="specimen-license">{main.license}</footer>}
    </section>
  );
}

