import { usePlatformText } from "../text/platform";
import { Sheet } from "../ui/Sheet";

export const shortcutList: ReadonlyArray<readonly [keys: string, description: string]> = [
  ["⌘F", "Search"],
  ["↑ ↓ ← →", "Move selection"],
  ["⇧ + click / ⌘ + click", "Select a range / add to selection"],
  ["⌘A", "Select all"],
  ["Enter", "Activate or deactivate the selection"],
  ["Space", "Show or hide the inspector"],
  ["⌘I", "Show or hide the inspector"],
  ["⌘1 / ⌘2", "Grid / list"],
  ["⌘O", "Add fonts"],
  ["⇧⌘O", "Add a folder"],
  ["⇧⌘M", "Check document fonts"],
  ["⌥⌘N", "New smart filter"],
  ["⌘⌫", "Remove the selection from the library"],
  ["⌘,", "Settings"],
  ["Esc", "Clear search, then selection"],
];

export function ShortcutsSheet(props: { onClose: () => void }) {
  const { keys: keyNames } = usePlatformText();
  return (
    <Sheet title="Keyboard Shortcuts" width={460} onClose={props.onClose} className="shortcuts-sheet">
      <div className="shortcut-list">
        {shortcutList.map(([keys, description]) => (
          <div className="shortcut-row" key={keys + description}>
            <span className="shortcut-keys">
              <kbd className="kbd">{keyNames(keys)}</kbd>
            </span>
            <span>{description}</span>
          </div>
        ))}
      </div>
      <div className="sheet-foot">
        <span />
        <button className="btn primary" onClick={props.onClose}>Done</button>
      </div>
    </Sheet>
  );
}
