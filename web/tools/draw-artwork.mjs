// Draws the application icon and the two bitmap provider badges into public/.
// Run with `node tools/draw-artwork.mjs`; the results are committed, so builds never run it.
import { deflateSync } from "node:zlib";
import { writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "..", "public");

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, rgba) {
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw, { level: 9 })), chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Signed distances in unit coordinates (0..1); negative inside.
const roundedBox = (x, y, cx, cy, hw, hh, r) => {
  const qx = Math.abs(x - cx) - hw + r, qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
};
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// Paints layers of {dist(x,y), colour(x,y)} back to front with an analytic edge.
function paint(size, layers) {
  const buf = Buffer.alloc(size * size * 4);
  const px = 1 / size;
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      const x = (i + 0.5) / size, y = (j + 0.5) / size;
      let c = [0, 0, 0, 0];
      for (const layer of layers) {
        const d = layer.dist(x, y);
        const cov = Math.min(1, Math.max(0, 0.5 - d / px));
        if (cov <= 0) continue;
        const [r, g, b, a = 255] = layer.colour(x, y);
        const sa = (a / 255) * cov, da = c[3] / 255;
        const oa = sa + da * (1 - sa);
        const blend = (s, dv) => (oa === 0 ? 0 : (s * sa + dv * da * (1 - sa)) / oa);
        c = [blend(r, c[0]), blend(g, c[1]), blend(b, c[2]), oa * 255];
      }
      const o = (j * size + i) * 4;
      buf[o] = Math.round(c[0]); buf[o + 1] = Math.round(c[1]); buf[o + 2] = Math.round(c[2]); buf[o + 3] = Math.round(c[3]);
    }
  }
  return png(size, buf);
}

// Application icon: a deep blue tile holding a stylised lower-case "g" over a baseline rule.
const tile = {
  dist: (x, y) => roundedBox(x, y, 0.5, 0.5, 0.41, 0.41, 0.1),
  colour: (x, y) => mix([38, 132, 255], [86, 62, 214], Math.min(1, Math.max(0, (x + y) / 2))),
};
const bowl = { dist: (x, y) => Math.abs(circle(x, y, 0.47, 0.43, 0.15)) - 0.045, colour: () => [255, 255, 255] };
const stem = { dist: (x, y) => roundedBox(x, y, 0.62, 0.52, 0.045, 0.21, 0.045), colour: () => [255, 255, 255] };
const tail = {
  dist: (x, y) => Math.max(Math.abs(circle(x, y, 0.48, 0.66, 0.14)) - 0.045, 0.66 - y),
  colour: () => [255, 255, 255],
};
const rule = { dist: (x, y) => roundedBox(x, y, 0.5, 0.875, 0.2, 0.01, 0.01), colour: () => [255, 255, 255, 110] };

// Web-source badges, 64 px: simple marks of our own.
const shareBadge = [
  { dist: (x, y) => roundedBox(x, y, 0.5, 0.5, 0.46, 0.46, 0.14), colour: () => [28, 28, 30] },
  { dist: (x, y) => roundedBox(x, y, 0.42, 0.36, 0.2, 0.08, 0.06), colour: () => [255, 255, 255] },
  { dist: (x, y) => roundedBox(x, y, 0.58, 0.64, 0.2, 0.08, 0.06), colour: () => [255, 214, 10] },
];
const squirrelBadge = [
  { dist: (x, y) => circle(x, y, 0.5, 0.5, 0.46), colour: () => [230, 120, 40] },
  { dist: (x, y) => Math.abs(circle(x, y, 0.56, 0.42, 0.18)) - 0.06, colour: () => [255, 255, 255] },
  { dist: (x, y) => circle(x, y, 0.38, 0.66, 0.1), colour: () => [255, 255, 255] },
];

mkdirSync(join(out, "providers"), { recursive: true });
writeFileSync(join(out, "icon.png"), paint(1024, [tile, bowl, stem, tail, rule]));
writeFileSync(join(out, "providers", "fontshare.png"), paint(64, shareBadge));
writeFileSync(join(out, "providers", "fontsquirrel.png"), paint(64, squirrelBadge));
