// Text drawn in one library face: the interface font at reduced opacity until the face has
// loaded (and for good when it cannot be loaded). The face stays pinned while shown.
import type { CSSProperties, ReactNode } from "react";
import { faceFamilyName, libraryFaceLoader, useLibraryFace } from "../faces/loader";
import { INTERFACE_FONT } from "../faces/preview";
import { cssFamily } from "../text/css";

export function faceFont(id: number, loaded: boolean): string {
  return loaded ? `${cssFamily(faceFamilyName(id))}, ${INTERFACE_FONT}` : INTERFACE_FONT;
}

/** The face's state for checks from outside (end-to-end flows): loaded, failed or pending. */
export const faceState = (id: number, loaded: boolean): string =>
  loaded ? "loaded" : libraryFaceLoader.hasFailed(id) ? "failed" : "pending";

/** The font and opacity of text in a face, with the face's state attributes. */
export function useFaceStyle(id: number | null | undefined, pendingOpacity = 0.2) {
  const faceId = id ?? 0;
  const loaded = useLibraryFace(faceId, true);
  const style: CSSProperties = { fontFamily: faceFont(faceId, loaded), opacity: loaded ? undefined : pendingOpacity };
  return { style, attrs: { "data-face": faceId, "data-face-state": faceState(faceId, loaded) } };
}

interface FaceTextProps {
  id: number | null | undefined;
  className?: string;
  style?: CSSProperties;
  pendingOpacity?: number;
  title?: string;
  children: ReactNode;
}

export function FaceText(p: FaceTextProps) {
  const face = useFaceStyle(p.id, p.pendingOpacity);
  return (
    <div className={p.className} style={{ ...p.style, ...face.style }} title={p.title} {...face.attrs}>
      {p.children}
    </div>
  );
}
