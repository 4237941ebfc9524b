import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, receiveNativeEvent } from "./transport";

afterEach(() => {
  delete window.webkit;
});

describe("native bridge", () => {
  it("resolves {ok} and rejects {err} with the plain text", async () => {
    const postMessage = vi.fn(async (m: { cmd: string }) => (m.cmd === "good" ? { ok: [1, 2] } : { err: "font not found" }));
    window.webkit = { messageHandlers: { glyphbarn: { postMessage } } };
    await expect(invoke("good", { a: 1 })).resolves.toEqual([1, 2]);
    await expect(invoke("bad")).rejects.toBe("font not found");
    expect(postMessage).toHaveBeenCalledWith({ cmd: "good", args: { a: 1 } });
  });

  it("reads the envelope from its JSON text as the shell sends it; text that is no envelope is an error", async () => {
    const replies: Record<string, string> = {
      good: '{"ok":{"families":[{"name":"Inter"}]}}',
      bad: '{"err":"font not found"}',
      broken: '{"ok":',
      other: '"just text"',
    };
    window.webkit = { messageHandlers: { glyphbarn: { postMessage: async (m: { cmd: string }) => replies[m.cmd] } } };
    await expect(invoke("good")).resolves.toEqual({ families: [{ name: "Inter" }] });
    await expect(invoke("bad")).rejects.toBe("font not found");
    await expect(invoke("broken")).rejects.toBe("Unexpected reply to broken");
    await expect(invoke("other")).rejects.toBe("Unexpected reply to other");
  });

  it("parses event payloads, delivers them to listeners and drops the rest", () => {
    const seen: unknown[] = [];
    const off = listen("import://progress", (p) => seen.push(p));
    receiveNativeEvent("import://progress", '{"done":1}');
    receiveNativeEvent("import://progress", "not json");
    receiveNativeEvent("nobody://listens", "{}");
    receiveNativeEvent("fonts://changed", "null");
    off();
    receiveNativeEvent("import://progress", '{"done":2}');
    expect(seen).toEqual([{ done: 1 }]);
    expect(window.__glyphbarn_event).toBe(receiveNativeEvent);
  });
});
