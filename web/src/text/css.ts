// Font-family names placed into CSS: always as a quoted string with quotes, backslashes and
// line breaks escaped, so a name taken from a font file can never end the declaration.
export function cssFamily(name: string): string {
  let out = "";
  for (const ch of name) {
    const code = ch.codePointAt(0)!;
    if (ch === '"' || ch === "\\") out += `\\${ch}`;
    else if (code < 0x20 || code === 0x7f) out += `\\${code.toString(16)} `;
    else out += ch;
  }
  return `"${out}"`;
}

/** A font-family list: the quoted name, then a generic fallback. */
export const cssFamilyStack = (name: string, fallback = "sans-serif"): string => `${cssFamily(name)}, ${fallback}`;
