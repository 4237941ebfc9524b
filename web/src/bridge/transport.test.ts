import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, receiveNativeEvent, receiveNativeReply } from "./transport";

type Message = { id: string; cmd: string; args: Record<string, unknown> };

/** A native handler that answers each call later by id, as the shell does, from `answer`. */
function fakeShell(answer: (m: Message) => string | undefined) {
  const posted: Message[] = [];
  const postMessage = vi.fn((m: Message) => {
    posted.push(m);
    const envelope = answer(m);
    if (envelope !== undefined) setTimeout(() => window.__glyphbarn_reply?.(m.id, envelope), 0);
  });
  window.webkit = { messageHandlers: { glyphbarn: { postMessage } } };
  return { posted, postMessage };
}

afterEach(() => {
  delete window.webkit;
});

describe("native bridge", () => {
  it("tags each call with an id and reads its envelope from the reply; {err} rejects with the plain text", async () => {
    const replies: Record<string, string> = {
      good: '{"ok":{"families":[{"name":"Inter"}]}}',
      bad: '{"err":"font not found"}',
      broken: '{"ok":',
      other: '"just text"',
    };
    const { posted } = fakeShell((m) => replies[m.cmd]);
    await expect(invoke("good", { a: 1 })).resolves.toEqual({ families: [{ name: "Inter" }] });
    await expect(invoke("bad")).rejects.toBe("font not found");
    await expect(invoke("broken")).rejects.toBe("Unexpected reply to broken");
    await expect(invoke("other")).rejects.toBe("Unexpected reply to other");
    expect(posted[0]).toEqual({ id: expect.any(String), cmd: "good", args: { a: 1 } });
    expect(new Set(posted.map((m) => m.id)).size).toBe(posted.length);
    expect(window.__glyphbarn_reply).toBe(receiveNativeReply);
  });

  it("matches replies that arrive out of order to their calls and drops unknown or repeated ids", async () => {
    const { posted } = fakeShell(() => undefined);
    const first = invoke("first");
    const second = invoke("second");
    const [a, b] = posted;
    receiveNativeReply("someone-else.1", '{"ok":"stray"}');
    receiveNativeReply(b.id, '{"ok":2}');
    receiveNativeReply(b.id, '{"ok":"twice"}');
    receiveNativeReply(a.id, '{"ok":1}');
    await expect(first).resolves.toBe(1);
    await expect(second).resolves.toBe(2);
  });

  it("rejects at once a call whose arguments cannot be posted", async () => {
    window.webkit = {
      messageHandlers: {
        glyphbarn: {
          postMessage: () => {
            throw new Error("DataCloneError");
          },
        },
      },
    };
    await expect(invoke("x", { f: () => 1 })).rejects.toMatch(/DataCloneError/);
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
