// Key names as this system writes them: the command key is Control, and modifiers follow the
// order of the window's menu bar (Shift, Ctrl, Alt). Views reach it through `usePlatformText`.

const modifierNames: Record<string, string> = { "⇧": "Shift", "⌃": "Ctrl", "⌘": "Ctrl", "⌥": "Alt" };
const modifierOrder = ["Shift", "Ctrl", "Alt"];
const keySymbols: Record<string, string> = {
  "⌫": "Backspace", "⌦": "Delete", "↩": "Enter", "⏎": "Enter", "⎋": "Esc", "⇥": "Tab", "␣": "Space",
};

/**
 * Rewrites the key names in a text: "⌘X" → "Ctrl+X", "⇧⌘X" → "Shift+Ctrl+X",
 * "⌥⌘N" → "Ctrl+Alt+N", "⌘⌫" → "Ctrl+Backspace", "⇧ + click" → "Shift + click".
 * Text without those symbols is returned unchanged.
 */
export function keyNames(text: string): string {
  return text.replace(/([⇧⌃⌘⌥]+)(\s*\+\s*|[⌫⌦↩⏎⎋⇥␣]|[^\s⇧⌃⌘⌥])?/gu, (_m, mods: string, rest?: string) => {
    const names = [...new Set([...mods].map((c) => modifierNames[c]))].sort(
      (a, b) => modifierOrder.indexOf(a) - modifierOrder.indexOf(b),
    );
    const joined = names.join("+");
    if (rest === undefined) return joined;
    if (/^\s*\+\s*$/.test(rest)) return joined + rest;
    return `${joined}+${keySymbols[rest] ?? rest}`;
  });
}
