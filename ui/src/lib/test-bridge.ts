// A scripted stand-in for the native bridge, for unit tests.
import { vi } from 'vitest';

export type Answer = { value?: unknown; error?: string } | ((args?: Record<string, unknown>) => Promise<unknown>);

export interface FakeBridge {
  calls: { cmd: string; args?: Record<string, unknown> }[];
  answers: Map<string, Answer[] | Answer>;
  /** Commands with no answer set resolve with null. */
  answer(cmd: string, ...answers: Answer[]): void;
  commands(): string[];
}

export function installFakeBridge(): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    answers: new Map(),
    answer(cmd, ...answers) {
      this.answers.set(cmd, answers.length === 1 ? answers[0] : answers);
    },
    commands() {
      return this.calls.map((c) => c.cmd);
    },
  };
  window.__NORVANE__ = {
    platform: 'linux',
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      fake.calls.push({ cmd, args: args === undefined ? undefined : structuredClone(args) });
      let a = fake.answers.get(cmd);
      // A list of answers is used in turn; its last one repeats.
      if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
      if (a === undefined) return null;
      if (typeof a === 'function') return a(args);
      if (a.error !== undefined) throw a.error;
      return a.value ?? null;
    }) as never,
    listen: vi.fn(async () => () => {}) as never,
  };
  return fake;
}

/** A promise with its settle functions, to hold a command open. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
