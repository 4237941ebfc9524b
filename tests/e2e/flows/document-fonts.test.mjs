// The document font check through page calls in the running application: scan_documents with
// real documents of each kind (read from GB_TEST_DOCUMENTS, never copied into the project) and a
// missing path answers one report per document in the order given; a font a document asks for
// reads "missing", then "available" once its family is imported, then "active" once activated.
// A FIFO named x.pdf and an archive that would inflate to gigabytes are answered at once, and
// the application goes on answering.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import { App, tmp } from "../flow.mjs";
import { value } from "../library-page.mjs";

const documents = process.env.GB_TEST_DOCUMENTS ?? "";
const TEMPLATE = path.resolve("../fixtures/fonts/kit/twin_regular.ttf");
const STATUSES = ["active", "available", "missing"];

let app;
before(async () => {
  app = await App.start();
  await app.loaded();
});
after(async () => {
  await app?.stop();
});

const scan = (paths) => value(app, "scan_documents", { paths });
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

test("real documents of each kind and a missing path: one report each, in the order given", async (t) => {
  const kinds = {
    xd: "xdractor-test.xd",
    idml: "idml2pdf-font_loading.idml",
    pdf: "pypdf-pdflatex-forms.pdf",
    sketch: "sketchconstructor-myFile.sketch",
  };
  const files = Object.values(kinds).map((f) => path.join(documents, f));
  if (!documents || !files.every((f) => existsSync(f))) {
    t.skip(`the real documents are not there (GB_TEST_DOCUMENTS="${documents}")`);
    return;
  }
  const missing = path.join(tmp, "gone.pdf");
  const paths = [files[0], missing, files[1], path.join(tmp, "notes.txt"), files[2], files[3]];
  const reports = await scan(paths);
  assert.deepEqual(
    reports.map((r) => [r.path, r.name]),
    paths.filter((p) => !p.endsWith(".txt")).map((p) => [p, path.basename(p)]),
    "one report per document, in the order given",
  );
  for (const r of reports) {
    assert.deepEqual(Object.keys(r).sort(), ["error", "fonts", "name", "path"]);
    if (r.path === missing) {
      assert.deepEqual([r.fonts, r.error], [[], "No such file or directory (os error 2)"]);
      continue;
    }
    assert.equal(r.error, null, `${r.name}: ${r.error}`);
    assert.ok(r.fonts.length > 0, `${r.name} names its fonts`);
    const names = r.fonts.map((f) => f.name);
    assert.deepEqual(names, [...new Set(names)].sort(byteOrder), `${r.name}: each name once, in byte order`);
    for (const f of r.fonts) {
      assert.deepEqual(Object.keys(f).sort(), ["faceId", "family", "name", "status"]);
      assert.ok(STATUSES.includes(f.status), `${f.name}: ${f.status}`);
    }
  }

  // A font the IDML asks for, missing until its family is imported and activated.
  const idml = files[1];
  const wanted = "Montserrat-Regular";
  const statusIn = async () => (await scan([idml]))[0].fonts.find((f) => f.name === wanted);
  assert.deepEqual(await statusIn(), { name: wanted, status: "missing", family: null, faceId: null });
  const font = path.join(tmp, "Montserrat-Regular.ttf");
  execFileSync("/usr/bin/python3", [path.resolve("rename-font.py"), TEMPLATE, font, "Montserrat", wanted]);
  await value(app, "import_paths", { paths: [font] });
  const [face] = await app.until(async () => {
    const faces = await value(app, "family_faces", { family: "Montserrat", system: false });
    return faces.length ? faces : null;
  }, "the imported family");
  assert.deepEqual(await statusIn(), { name: wanted, status: "available", family: "Montserrat", faceId: face.id });
  await value(app, "set_active", { families: ["Montserrat"], on: true });
  assert.deepEqual(await statusIn(), { name: wanted, status: "active", family: "Montserrat", faceId: face.id });
});

// ZIP archive writer for hand-made archives: entries as given, with declared sizes that may lie.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// entries: {name, data, method (0 stored, 8 deflated), crc, size (declared uncompressed)}
function zipArchive(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const fields = (h, at) => {
      h.writeUInt16LE(20, at); // version needed
      h.writeUInt16LE(0, at + 2); // flags
      h.writeUInt16LE(e.method, at + 4);
      h.writeUInt16LE(0, at + 6); // time
      h.writeUInt16LE(0x21, at + 8); // date: 1980-01-01
      h.writeUInt32LE(e.crc, at + 10);
      h.writeUInt32LE(e.data.length, at + 14);
      h.writeUInt32LE(e.size, at + 18);
      h.writeUInt16LE(name.length, at + 22);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    fields(local, 4);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4); // version made by
    fields(central, 6);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, e.data);
    centrals.push(central, name);
    offset += local.length + name.length + e.data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// A Sketch document of about 5 MB that inflates to 5 GiB: one entry that says it holds 1 GiB,
// four that say 100 bytes and hold 1 GiB each (all on one deflate stream of zeros, made from a
// 1 MiB block repeated), then a small good entry naming one font.
function bombArchive() {
  const block = zlib.deflateRawSync(Buffer.alloc(1 << 20), { level: 9, finishFlush: zlib.constants.Z_FULL_FLUSH });
  const gib = Buffer.concat([...Array(1024).fill(block), Buffer.from([0x03, 0x00])]);
  const good = Buffer.from('{"_class":"text","style":{"postscriptName":"Survivor-Regular"}}');
  return zipArchive([
    { name: "pages/honest.json", data: gib, method: 8, crc: 0, size: 1 << 30 },
    ...[1, 2, 3, 4].map((i) => ({ name: `pages/liar-${i}.json`, data: gib, method: 8, crc: 0, size: 100 })),
    { name: "document.json", data: good, method: 0, crc: crc32(good), size: good.length },
  ]);
}

test("a FIFO named x.pdf and a bomb archive are answered at once; the application goes on", async () => {
  const dir = path.join(tmp, "hostile");
  mkdirSync(dir, { recursive: true });
  const fifo = path.join(dir, "x.pdf");
  execFileSync("mkfifo", [fifo]);
  const bomb = path.join(dir, "bomb.sketch");
  writeFileSync(bomb, bombArchive());

  const reports = await scan([fifo, bomb]);
  assert.deepEqual(reports, [
    { path: fifo, name: "x.pdf", fonts: [], error: "not a regular file" },
    {
      path: bomb,
      name: "bomb.sketch",
      fonts: [{ name: "Survivor-Regular", status: "missing", family: null, faceId: null }],
      error: null,
    },
  ]);
  // Still up: another command and the page answer.
  assert.equal((await value(app, "app_info")).platform, "linux");
  assert.equal((await app.root()).loaded, "true");
  assert.deepEqual(await app.errorToasts(), []);
  await app.screenshot("document-fonts");
});
