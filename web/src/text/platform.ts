// Words and key names of the system the page runs on, chosen by the platform `app_info` names.
// Anything but macOS gets this system's own: Ctrl and the other key names spelled out, files
// shown in the file manager ("Files"). Linux has no design-app scripting (Apply Font), no font
// requests from other apps and no iCloud Drive, so nothing there promises them. Until
// `app_info` answers, the page speaks as on Linux, so no promise flashes up on this system.
import { createContext, useContext } from "react";
import { keyNames } from "./keys";

export interface PlatformText {
  /** The menu item that shows a font's file in the file manager. */
  reveal: string;
  /** This machine, as a sentence names it. */
  thisComputer: string;
  /** A text written with the macOS key symbols (⌘, ⇧, ⌥, ⌫), in this system's key names. */
  keys(text: string): string;
  /** Whether fonts can be applied in a running design app (the Apply Font control). */
  applyFont: boolean;
  /** Whether other apps ask for missing fonts, so auto-activation answers them. */
  fontRequests: boolean;
  /** The title of the folder dialog that adds a shared library. */
  sharedFolderTitle: string;
  /** The welcome guide's card on team libraries. */
  teamLibraries: string;
}

const TEAM_TAIL = "Everyone gets the fonts, collections, tags and licenses.";
const macos: PlatformText = {
  reveal: "Show in Finder", thisComputer: "this Mac", keys: (text) => text, applyFont: true, fontRequests: true,
  sharedFolderTitle: "Choose or create a shared folder (Dropbox, iCloud Drive, NAS…)",
  teamLibraries: `Put a shared library on Dropbox, iCloud Drive or a NAS. ${TEAM_TAIL}`,
};
const windows: PlatformText = { ...macos, reveal: "Show in Files", thisComputer: "this computer", keys: keyNames };
const linux: PlatformText = {
  ...windows, applyFont: false, fontRequests: false,
  sharedFolderTitle: "Choose or create a shared folder (Dropbox, NAS or another synced or network folder)",
  teamLibraries: `Put a shared library on Dropbox, a NAS or another synced or network folder. ${TEAM_TAIL}`,
};

export const platformText = (platform: string): PlatformText =>
  platform === "macos" ? macos : platform === "windows" ? windows : linux;

export const PlatformContext = createContext<PlatformText>(linux);

export const usePlatformText = (): PlatformText => useContext(PlatformContext);
