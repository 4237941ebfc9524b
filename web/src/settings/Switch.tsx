/** A check box drawn as a switch. */
export function Switch(p: { on: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <input
      type="checkbox"
      className="switch"
      role="switch"
      aria-label={p.label}
      checked={p.on}
      onChange={(e) => p.onChange(e.target.checked)}
    />
  );
}
