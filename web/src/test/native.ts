// A stand-in for the native side in the page's tests: answers commands from a table and
// records every call.
import { act } from "@testing-library/react";
import { vi } from "vitest";
import { setMockBridge, type CommandArgs } from "../bridge/transport";

export type Answer = (args: CommandArgs) => unknown;
export type Call = { cmd: string; args: CommandArgs };

// Answers each command by its row in `answers`; a command with no row fails as the native side
// fails an unknown command. Returns the calls in order.
export function answerCommands(answers: Record<string, Answer>): Call[] {
  const calls: Call[] = [];
  setMockBridge(async (cmd, args) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (!answer) throw `Command ${cmd} not found`;
    return answer(args);
  });
  return calls;
}

// Lets pending answers and the renders they cause run (fake timers).
export const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
