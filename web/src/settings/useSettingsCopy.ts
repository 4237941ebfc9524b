// A dialog's own copy of the settings record: read when the dialog opens, changed and saved
// whole at once on every change (no apply step), each save handed to the root once it is stored.
import { useCallback, useEffect, useRef, useState } from "react";
import { commandApi } from "../bridge/commands";
import type { Settings } from "../bridge/types";
import type { ShowError } from "../ui/toasts";
import type { SettingsPatch } from "./model";

export interface SettingsCopyDeps {
  /** A record that was stored, for the root's copy. */
  onSaved: (settings: Settings) => void;
  showError: ShowError;
  /** After a failed save: read the stored record again (the Settings sheet) or keep the new value (the guide). */
  rereadOnFailure: boolean;
}

export function useSettingsCopy(d: SettingsCopyDeps) {
  const [settings, setSettings] = useState<Settings | null>(null);
  // The copy as the last change left it, so changes made before a render build on each other.
  const copy = useRef<Settings | null>(null);
  const mounted = useRef(true);
  const deps = useRef(d);
  deps.current = d;

  const read = useCallback(() => {
    commandApi.getSettings().then(
      (s) => {
        if (!mounted.current) return;
        copy.current = s;
        setSettings(s);
      },
      (e) => deps.current.showError(e),
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    read();
    return () => {
      mounted.current = false;
    };
  }, [read]);

  /** Saves the copy with `patch` applied; nothing is sent before the copy has loaded. */
  const save = useCallback(
    (patch: SettingsPatch) => {
      const base = copy.current;
      if (!base) return;
      const next = { ...base, ...patch };
      copy.current = next;
      setSettings(next);
      commandApi.setSettings(next).then(
        () => deps.current.onSaved(next),
        (e) => {
          deps.current.showError(e);
          if (deps.current.rereadOnFailure && mounted.current) read();
        },
      );
    },
    [read],
  );

  return { settings, save };
}
