// The page against the protocol the native build declares: the command table (names, argument
// keys and types, answer shapes) and the events with their payload shapes, written by the build
// to <build>/generated/protocol.json. CTest hands the file's path in GB_PROTOCOL_JSON; run by
// hand, the test reads it from the default build folder. A command, key, answer key, event or
// payload key renamed on one side only fails here.
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { commandApi, type CommandApi } from "./commands";
import { eventReaders } from "./events";
import { invoke, setMockBridge, type CommandArgs } from "./transport";
import type { License, Rules, Settings } from "./types";

interface Arg { key: string; type: string }
type Shape =
  | { type: "null" | "text" | "int" | "number" | "bool" | "any" }
  | { type: "literal"; value: string }
  | { type: "list"; of: Shape }
  | { type: "tuple"; items: Shape[] }
  | { type: "object"; fields: Array<{ key: string; shape: Shape }> }
  | { type: "union"; of: Shape[] };
interface Command { name: string; runs: "main" | "task"; args: Arg[]; answer: string; shape: Shape }
/** What the check of the page's calls reads of a row. */
type CallRow = Omit<Command, "answer" | "shape">;
interface Event { name: string; payload: string; shape: Shape }
interface Protocol { commands: Command[]; events: Event[] }

let protocol: Protocol;

beforeAll(async () => {
  const file: string = import.meta.env.GB_PROTOCOL_JSON ||
    new URL("../../../build/generated/protocol.json", import.meta.url).pathname;
  try {
    // Node's own file reading, imported by a computed name: the page's types leave Node out.
    const nodeFs = "node:fs";
    const fs = (await import(/* @vite-ignore */ nodeFs)) as { readFileSync(path: string, encoding: "utf8"): string };
    protocol = JSON.parse(fs.readFileSync(file, "utf8")) as Protocol;
  } catch (e) {
    throw new Error(`Cannot read the protocol file ${file} (${String(e)}): build the native code ` +
      "first (cmake --build build), or set GB_PROTOCOL_JSON to the file the build wrote.");
  }
});

afterEach(() => setMockBridge(() => {
  throw "no bridge";
}));

// ---------------------------------------------------------------------------------------------
// Commands

// Arguments to call every commandApi function with, in the types the function declares (the
// type check of the page's build asks for a row here when a function is added). Optional
// arguments are given, so that every key the page can send is checked.
const rules: Rules = { match: "all", conditions: [{ field: "weight", op: "is", value: "700" }] };
const license: License = {
  kind: "Desktop", desktop: true, web: false, app: false, seats: 2, vendor: "V", url: "", invoice: "",
  purchased: "", expires: "", notes: "",
};
const settings: Settings = {
  autoActivate: true, autoUpdate: true, mcp: false, keepActiveOnQuit: true, foldersInPlace: false,
  webSources: ["google"], onboarded: true, launchAtLogin: false,
};
const families = ["Inter", "Lora"];
const paths = ["/home/u/Fonts/a.otf"];
const samples: { [F in keyof CommandApi]: Parameters<CommandApi[F]> } = {
  appInfo: [],
  listFamilies: [{ query: "a", view: "collection", id: 3, classification: "Serif", script: "Greek", variableOnly: true, rules }],
  countSmartFilter: [rules],
  counts: [],
  groups: ["tag"],
  smartFilters: [],
  folders: [],
  sharedLibraries: [],
  familyFaces: ["Inter", true],
  familyMemberships: ["Inter"],
  createGroup: ["tag", "Display", "#ff5f57"],
  renameGroup: ["folder", 4, "Display"],
  deleteGroup: ["smart", 4],
  linkGroup: ["collection", 4, families, true],
  star: [families, false],
  setActive: [families, true],
  importPaths: [paths],
  removeFamilies: [families],
  reveal: [12],
  faceChars: [12],
  saveSmartFilter: [5, "Bold", rules],
  addFolder: ["/home/u/Fonts"],
  removeFolder: [2],
  rescanFolder: [2],
  addSharedLibrary: ["/srv/team"],
  publishShared: [2],
  copyToShared: [2, families],
  webfontCatalog: ["google", true],
  webfontStyles: ["google", "inter"],
  webfontInstall: ["google", ["inter"]],
  takePendingDocuments: [],
  scanDocuments: [["/home/u/poster.pdf"]],
  runningDesignApps: [],
  applyFont: [12, "com.example.Designer"],
  getSettings: [],
  setSettings: [settings],
  checkForUpdate: [],
  installUpdate: [],
  cacheInfo: [],
  clearCache: [],
  reindex: [],
  detectRightfont: [],
  importRightfont: [["/home/u/Library.rightfontlibrary"]],
  exportKit: [{ families, subsets: ["latin"], extraChars: "€", dest: "/tmp/kit" }],
  libraryHealth: [],
  removeFontFiles: [paths],
  revealPath: [paths[0]],
  licenseInfo: ["Inter"],
  setLicense: ["Inter", license],
  similarFonts: ["Inter"],
  fontPairings: ["Inter"],
  printWindow: [],
};

const isText = (v: unknown) => typeof v === "string";
const isTexts = (v: unknown) => Array.isArray(v) && v.every(isText);
const isInt = (v: unknown) => typeof v === "number" && Number.isSafeInteger(v);
const orNull = (test: (v: unknown) => boolean) => (v: unknown) => v === null || test(v);

// What the native side reads for each argument type (core/command_args.h); "opt_" types may also
// be left out.
const accepts: Record<string, (v: unknown) => boolean> = {
  text: isText,
  opt_text: orNull(isText),
  bool: (v) => typeof v === "boolean",
  opt_bool: orNull((v) => typeof v === "boolean"),
  int: isInt,
  opt_int: orNull(isInt),
  text_list: isTexts,
  path: isText,
  path_list: isTexts,
  paths: isTexts,
  record: (v) => v !== null && v !== undefined,
  opt_record: () => true,
};

/** What is wrong with one call the page makes, measured against the command table. */
function callProblems(cmd: string, args: CommandArgs, commands: Map<string, CallRow>): string[] {
  const row = commands.get(cmd);
  if (!row) return [`calls ${cmd}, which the native command table does not have`];
  const problems: string[] = [];
  for (const [key, value] of Object.entries(args)) {
    const arg = row.args.find((a) => a.key === key);
    if (!arg) problems.push(`sends key \`${key}\` to ${cmd}, which reads ${row.args.map((a) => a.key).join(", ") || "none"}`);
    else if (!accepts[arg.type]) problems.push(`${cmd}.${key} has the type ${arg.type}, unknown to this test`);
    else if (!accepts[arg.type](value)) problems.push(`sends ${cmd}.${key} = ${JSON.stringify(value)}, not a ${arg.type}`);
  }
  for (const arg of row.args)
    if (!arg.type.startsWith("opt_") && !(arg.key in args)) problems.push(`leaves out ${cmd}.${arg.key} (${arg.type})`);
  return problems;
}

describe("the page's commands against the native command table", () => {
  it("every commandApi function calls a command of the table with the keys and types it reads", async () => {
    const commands = new Map(protocol.commands.map((c) => [c.name, c]));
    const called = new Set<string>();
    const problems: string[] = [];
    for (const [name, fn] of Object.entries(commandApi)) {
      const calls: Array<{ cmd: string; args: CommandArgs }> = [];
      setMockBridge((cmd, args) => {
        calls.push({ cmd, args });
        return null;
      });
      await (fn as (...args: unknown[]) => Promise<unknown>)(...samples[name as keyof CommandApi]);
      if (calls.length === 0) problems.push(`commandApi.${name} calls no command`);
      for (const { cmd, args } of calls) {
        called.add(cmd);
        problems.push(...callProblems(cmd, args, commands).map((p) => `commandApi.${name} ${p}`));
      }
    }
    for (const c of protocol.commands)
      if (!called.has(c.name)) problems.push(`no commandApi function calls ${c.name}`);
    expect(problems).toEqual([]);
  });

  // The test's own checks, on calls that break them, against rows of a small table.
  const table = new Map<string, CallRow>([
    ["apply_font", { name: "apply_font", runs: "task", args: [{ key: "id", type: "int" }, { key: "bundleId", type: "text" }] }],
    ["set_settings", { name: "set_settings", runs: "main", args: [{ key: "settings", type: "record" }] }],
    ["save_smart_filter", { name: "save_smart_filter", runs: "task",
      args: [{ key: "id", type: "opt_int" }, { key: "name", type: "text" }, { key: "rules", type: "record" }] }],
    ["set_license", { name: "set_license", runs: "task", args: [{ key: "family", type: "text" }, { key: "license", type: "opt_record" }] }],
    ["import_paths", { name: "import_paths", runs: "task", args: [{ key: "paths", type: "paths" }] }],
  ]);
  it.each([
    ["an unknown command", "add_folders", { path: "/x" }, "calls add_folders, which the native command table does not have"],
    ["a renamed key", "apply_font", { id: 1, bundle_id: "b" },
      "sends key `bundle_id` to apply_font, which reads id, bundleId", "leaves out apply_font.bundleId (text)"],
    ["a required key left out", "import_paths", {}, "leaves out import_paths.paths (paths)"],
    ["a wrong type", "apply_font", { id: "1", bundleId: "b" }, "sends apply_font.id = \"1\", not a int"],
    ["a fraction for an integer", "apply_font", { id: 1.5, bundleId: "b" }, "sends apply_font.id = 1.5, not a int"],
    ["a list with a number", "import_paths", { paths: ["/a", 2] }, "sends import_paths.paths = [\"/a\",2], not a paths"],
    ["null for a record", "set_settings", { settings: null }, "sends set_settings.settings = null, not a record"],
  ])("finds %s", (_what, cmd, args, ...problems) => {
    expect(callProblems(cmd, args, table)).toEqual(problems);
  });

  it("accepts optional keys left out or null", () => {
    expect(callProblems("save_smart_filter", { id: null, name: "N", rules: {} }, table)).toEqual([]);
    expect(callProblems("save_smart_filter", { name: "N", rules: {} }, table)).toEqual([]);
    expect(callProblems("set_license", { family: "F", license: null }, table)).toEqual([]);
  });
});

// ---------------------------------------------------------------------------------------------
// Events

/** A payload of the shape, every text and number distinct, so a reader's output shows which it read. */
function sampleOf(shape: Shape, next: () => number): unknown {
  switch (shape.type) {
    case "null": return null;
    case "any": return {};
    case "text": return `t${next()}`;
    case "int": return 100 + next();
    case "number": return 0.5 + next();
    case "bool": return true;
    case "literal": return shape.value;
    case "list": return [sampleOf(shape.of, next)];
    case "tuple": return shape.items.map((s) => sampleOf(s, next));
    case "object": return Object.fromEntries(shape.fields.map((f) => [f.key, sampleOf(f.shape, next)]));
    case "union": return sampleOf(shape.of.find((s) => s.type !== "null") ?? shape.of[0], next);
  }
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The payload with one part changed, for every part a reader should pass on: [where, payload]. */
function variants(shape: Shape, value: unknown, where: string): Array<[string, unknown]> {
  switch (shape.type) {
    case "null": case "any": case "literal": return [];
    case "text": return [[where, `${value as string}x`]];
    case "int": case "number": return [[where, (value as number) + 1000]];
    case "bool": return [[where, !value]];
    case "list": {
      const [first] = value as unknown[];
      return [[`${where} (empty)`, []], ...variants(shape.of, first, `${where}[0]`).map(([w, v]): [string, unknown] => [w, [v]])];
    }
    case "tuple": {
      const items = value as unknown[];
      return shape.items.flatMap((s, i) => variants(s, items[i], `${where}[${i}]`).map(([w, v]): [string, unknown] => {
        const copy = [...items];
        copy[i] = v;
        return [w, copy];
      }));
    }
    case "object": {
      const o = value as Record<string, unknown>;
      return shape.fields.flatMap((f) => variants(f.shape, o[f.key], `${where}.${f.key}`).map(([w, v]): [string, unknown] => [w, { ...o, [f.key]: v }]));
    }
    case "union": {
      const chosen = shape.of.find((s) => s.type !== "null") ?? shape.of[0];
      const others = shape.of.filter((s) => s !== chosen).map((s): [string, unknown] => {
        const other = sampleOf(s, () => 900);
        return [`${where} as ${JSON.stringify(other)}`, other];
      });
      return [...others, ...variants(chosen, value, where)];
    }
  }
}

/** The payload with every object watched: reading a key its shape does not have is reported. */
function watched(shape: Shape, value: unknown, where: string, report: (key: string) => void): unknown {
  if (shape.type === "union") {
    const fits = shape.of.find((s) => s.type === "object" ? typeof value === "object" && value !== null && !Array.isArray(value)
      : s.type === "list" || s.type === "tuple" ? Array.isArray(value) : false);
    return fits ? watched(fits, value, where, report) : value;
  }
  if (shape.type === "list") return (value as unknown[]).map((v, i) => watched(shape.of, v, `${where}[${i}]`, report));
  if (shape.type === "tuple") return (value as unknown[]).map((v, i) => watched(shape.items[i], v, `${where}[${i}]`, report));
  if (shape.type !== "object") return value;
  const keys = new Set(shape.fields.map((f) => f.key));
  const o = value as Record<string, unknown>;
  const inner = Object.fromEntries(shape.fields.map((f) => [f.key, watched(f.shape, o[f.key], `${where}.${f.key}`, report)]));
  return new Proxy(inner, {
    get(target, key, receiver) {
      if (typeof key === "string" && !keys.has(key) && !(key in Object.prototype)) report(`${where}.${key}`);
      return Reflect.get(target, key, receiver);
    },
  });
}

/** What is wrong with the page's reader of one event, measured against its declared shape. */
function readerProblems(event: Event, read: (payload: unknown) => unknown): string[] {
  let n = 0;
  const payload = sampleOf(event.shape, () => ++n);
  const problems: string[] = [];
  const base = read(watched(event.shape, payload, "$", (key) =>
    problems.push(`${event.name}: the page reads ${key}, which the payload ${event.payload} does not have`)));
  for (const [where, changed] of variants(event.shape, payload, "$"))
    if (same(read(changed), base))
      problems.push(`${event.name}: the page's reader ignores ${where} of ${event.payload}`);
  return problems;
}

/** Listens to native events outside bridge/events.ts, where no reader stands between. */
const pageSources = import.meta.glob(["/src/**/*.{ts,tsx}", "!/src/**/*.test.{ts,tsx}"], {
  query: "?raw", import: "default", eager: true,
}) as Record<string, string>;

describe("the page's event listeners against the native event list", () => {
  it("listens only to declared events", () => {
    const declared = new Set(protocol.events.map((e) => e.name));
    expect(Object.keys(eventReaders).filter((name) => !declared.has(name))).toEqual([]);
  });

  it("every listener subscribes through onEvent, with the event's reader", () => {
    const bare = Object.entries(pageSources)
      .filter(([file, text]) => !/^\/src\/bridge\/(transport|events)\.ts$/.test(file) && /\blisten\s*\(/.test(text))
      .map(([file]) => file);
    expect(Object.keys(pageSources).length).toBeGreaterThan(10);
    expect(bare).toEqual([]);
  });

  it("each reader passes on every part of its payload and reads nothing else", () => {
    const events = new Map(protocol.events.map((e) => [e.name, e]));
    const problems = Object.entries(eventReaders).flatMap(([name, read]) => {
      const event = events.get(name);
      return event ? readerProblems(event, read) : [];
    });
    expect(problems).toEqual([]);
  });

  // The test's own checks, on readers that break them.
  const progress: Event = {
    name: "x://progress", payload: "{done: int, total: int, state: 'a'|'b'|null, names: text[]}",
    shape: { type: "object", fields: [
      { key: "done", shape: { type: "int" } },
      { key: "total", shape: { type: "int" } },
      { key: "state", shape: { type: "union", of: [{ type: "literal", value: "a" }, { type: "literal", value: "b" }, { type: "null" }] } },
      { key: "names", shape: { type: "list", of: { type: "text" } } },
    ] },
  };
  type P = { done?: unknown; total?: unknown; state?: unknown; names?: unknown; count?: unknown };
  it.each([
    ["a reader that reads every part", (p: P) => [p.done, p.total, p.state, p.names], []],
    ["a renamed key", (p: P) => [p.done, p.count, p.state, p.names], [
      "x://progress: the page reads $.count, which the payload {done: int, total: int, state: 'a'|'b'|null, names: text[]} does not have",
      "x://progress: the page's reader ignores $.total of {done: int, total: int, state: 'a'|'b'|null, names: text[]}",
    ]],
    ["a value it reads as another", (p: P) => [p.done, p.total, p.state === "b" ? "b" : "a", p.names], [
      "x://progress: the page's reader ignores $.state as null of {done: int, total: int, state: 'a'|'b'|null, names: text[]}",
    ]],
  ])("finds %s", (_what, read, problems) => {
    expect(readerProblems(progress, (v) => read(v as P))).toEqual(problems);
  });
});

// ---------------------------------------------------------------------------------------------
// Answers

/**
 * What the page reads of a command's answer that the answer's shape does not have: `run` calls
 * the page's function, whose command is answered with a sample of its declared shape.
 */
async function answerProblems(run: () => Promise<unknown>, commands: Map<string, Command>): Promise<string[]> {
  const problems: string[] = [];
  setMockBridge((cmd) => {
    const row = commands.get(cmd);
    if (!row) return null;
    let n = 0;
    return watched(row.shape, sampleOf(row.shape, () => ++n), "$", (key) => {
      // Awaiting the answer looks for `then` on it: that is the promise's reading, not the page's.
      if (key !== "$.then") problems.push(`${cmd}: the page reads ${key}, which the answer ${row.answer} does not have`);
    });
  });
  await run();
  return problems;
}

describe("the page's normalisers against the native answer shapes", () => {
  it("every commandApi function reads only keys its command's answer has", async () => {
    const commands = new Map(protocol.commands.map((c) => [c.name, c]));
    const undeclared = protocol.commands.filter((c) => typeof c.answer !== "string" || !c.shape).map((c) => c.name);
    expect(undeclared).toEqual([]);
    const problems: string[] = [];
    for (const [name, fn] of Object.entries(commandApi)) {
      const run = () => (fn as (...args: unknown[]) => Promise<unknown>)(...samples[name as keyof CommandApi]);
      problems.push(...(await answerProblems(run, commands)).map((p) => `commandApi.${name} ${p}`));
    }
    expect(problems).toEqual([]);
  });

  // The test's own check, on a normaliser that reads a key renamed on one side.
  it("finds a read of a key the answer does not have", async () => {
    const counts: Command = {
      name: "counts", runs: "task", args: [], answer: "{all: int, faces: int}",
      shape: { type: "object", fields: [{ key: "all", shape: { type: "int" } }, { key: "faces", shape: { type: "int" } }] },
    };
    const read = (v: unknown) => {
      const o = v as { all?: unknown; fonts?: unknown };
      return [o.all, o.fonts];
    };
    const run = () => invoke("counts").then(read);
    expect(await answerProblems(run, new Map([["counts", counts]]))).toEqual([
      "counts: the page reads $.fonts, which the answer {all: int, faces: int} does not have",
    ]);
  });
});
