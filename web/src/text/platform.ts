// Words and key names of the system the page runs on, chosen by the platform `app_info` names.
// Anything but macOS gets this system's own: Ctrl and the other key names spelled out, files
// shown in the file manager ("Files"). Until `app_info` answers, the page speaks the same way,
// so no macOS word flashes up on this system.
import { createContext, useContext } from "react";
import { keyNames } from "./keys";

export interface PlatformText {
  /** The menu item that shows a font's file in the file manager. */
  reveal: string;
  /** This machine, as a sentence names it. */
  thisComputer: string;
  /** A text written with the macOS key symbols (⌘, ⇧, ⌥, ⌫), in this system's key names. */
  keys(text: string): string;
}

const macos: PlatformText = { reveal: "Show in Finder", thisComputer: "this Mac", keys: (text) => text };
const others: PlatformText = { reveal: "Show in Files", thisComputer: "this computer", keys: keyNames };

export const platformText = (platform: string): PlatformText => (platform === "macos" ? macos : others);

export const PlatformContext = createContext<PlatformText>(others);

export const usePlatformText = (): PlatformText => useContext(PlatformContext);
