// Applies the shown face to the selection in a running design application.
import { useState } from "react";
import { WandSparkles } from "lucide-react";
import { commandApi } from "../bridge/commands";
import type { DesignApp, FaceInfo } from "../bridge/types";

interface ApplyProps {
  face: FaceInfo;
  apply: (faceId: number, bundleId: string, appName: string) => void;
}

export function ApplyFontMenu({ face, apply }: ApplyProps) {
  const [apps, setApps] = useState<DesignApp[] | null>(null);
  return (
    <span className="apply-menu">
      <button
        type="button"
        className="square"
        title={`Apply ${face.style} to the selected text in another app`}
        aria-label={`Apply ${face.style} to the selected text in another app`}
        aria-expanded={apps !== null}
        onClick={(e) => {
          e.stopPropagation();
          if (apps !== null) {
            setApps(null);
            return;
          }
          commandApi.runningDesignApps().then(setApps, () => setApps([]));
        }}
      >
        <WandSparkles size={15} />
      </button>
      {apps !== null && (
        <div className="menu popover" role="menu" onMouseLeave={() => setApps(null)} onClick={(e) => e.stopPropagation()}>
          <div className="sub-label">Apply {face.style} in</div>
          {apps.length === 0 ? (
            <button type="button" className="item" role="menuitem" disabled>
              Open Photoshop, Illustrator, InDesign or Word
            </button>
          ) : (
            apps.map((a) => (
              <button
                type="button"
                key={a.bundleId}
                className="item"
                role="menuitem"
                onClick={() => {
                  setApps(null);
                  apply(face.id, a.bundleId, a.name);
                }}
              >
                {a.name}
              </button>
            ))
          )}
        </div>
      )}
    </span>
  );
}
