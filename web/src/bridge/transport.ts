// The page's link to the native shell: command calls posted to the web view's script-message
// handler, each tagged with an id, whose answers (the JSON text of {ok} or {err}) the shell
// delivers later by calling window.__glyphbarn_reply(id, envelopeJsonText); events it delivers
// by calling window.__glyphbarn_event(name, payloadJsonText). Without the native handler
// (tests, a plain browser) calls go to an injectable mock.
import { errorText, isRecord } from "./normalise";

export type CommandArgs = Record<string, unknown>;
export type MockHandler = (cmd: string, args: CommandArgs) => unknown;
export type EventHandler = (payload: unknown) => void;

interface NativeHandler {
  postMessage(message: { id: string; cmd: string; args: CommandArgs }): unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { glyphbarn?: NativeHandler } };
    __glyphbarn_event?: (name: string, payloadJsonText: string) => void;
    __glyphbarn_reply?: (id: string, envelopeJsonText: string) => void;
  }
}

let mock: MockHandler = (cmd) => {
  throw `Command ${cmd} not found`;
};

/** Replaces the stand-in that answers calls when there is no native handler. */
export function setMockBridge(handler: MockHandler): void {
  mock = handler;
}

function nativeHandler(): NativeHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.glyphbarn;
}

// Call ids: a prefix of this page load's own, so an answer meant for the page before a reload
// can never match a call of this one, and a counter.
const callPrefix = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}.`;
let callCount = 0;
const waiting = new Map<string, (envelope: unknown) => void>();

/** The entry point the shell calls with the answer to one call; unknown ids are dropped. */
export function receiveNativeReply(id: string, envelopeJsonText: string): void {
  const resolve = waiting.get(id);
  if (!resolve) return;
  waiting.delete(id);
  resolve(envelopeJsonText);
}

/** Calls a native command; resolves with its value or rejects with its error text. */
export async function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const native = nativeHandler();
  if (!native) {
    try {
      return (await mock(cmd, args)) as T;
    } catch (e) {
      throw errorText(e);
    }
  }
  const id = callPrefix + ++callCount;
  let reply: unknown = await new Promise<unknown>((resolve, reject) => {
    waiting.set(id, resolve);
    try {
      native.postMessage({ id, cmd, args });
    } catch (e) {
      // Arguments that cannot be sent (a function, say): the call never left the page.
      waiting.delete(id);
      reject(errorText(e));
    }
  });
  // The shell answers with the envelope's JSON text (copied between processes as one string).
  if (typeof reply === "string") {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw `Unexpected reply to ${cmd}`;
    }
  }
  if (isRecord(reply) && "err" in reply) throw errorText(reply.err);
  if (isRecord(reply) && "ok" in reply) return reply.ok as T;
  throw `Unexpected reply to ${cmd}`;
}

const listeners = new Map<string, Set<EventHandler>>();

/** Subscribes to a native event; answers the function that ends the subscription. */
export function listen(name: string, handler: EventHandler): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(handler);
  return () => {
    const s = listeners.get(name);
    if (!s) return;
    s.delete(handler);
    if (s.size === 0) listeners.delete(name);
  };
}

/** Delivers one event to its listeners; an event nobody listens to is dropped. */
export function dispatchEvent(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`listener of ${name} failed:`, e);
    }
  }
}

/** The entry point the shell calls for every event. */
export function receiveNativeEvent(name: string, payloadJsonText: string): void {
  if (typeof name !== "string" || !listeners.has(name)) return;
  let payload: unknown = null;
  if (typeof payloadJsonText === "string" && payloadJsonText !== "") {
    try {
      payload = JSON.parse(payloadJsonText);
    } catch {
      console.error(`event ${name} carried a payload that is not JSON`);
      return;
    }
  }
  dispatchEvent(name, payload);
}

if (typeof window !== "undefined") {
  window.__glyphbarn_event = receiveNativeEvent;
  window.__glyphbarn_reply = receiveNativeReply;
}
