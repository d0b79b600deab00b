// A stand-in for the shell's bridge global: records every call and answers through a
// handler that each test supplies; events are delivered with `emit`. Like the shell,
// `unlisten` with an id that names no listener drops the callback with that id.
import type { QuarlaneBridge, ShellEvent } from '../lib/core';

export interface Call {
  cmd: string;
  args: object;
}

export type Answer = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export class FakeBridge implements QuarlaneBridge {
  calls: Call[] = [];
  private callbacks = new Map<number, { event: string; cb: (e: ShellEvent) => void }>();
  private listeners = new Map<number, number>(); // event id -> callback id
  private nextId = 1;
  unlistened: { event: string; eventId: number }[] = [];
  /** When set, "plugin:event|listen" is refused with this reason. */
  listenRefusal: unknown = undefined;

  constructor(private answer: Answer) {}

  invoke(cmd: string, args: object): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === 'plugin:event|listen') {
      if (this.listenRefusal !== undefined) return Promise.reject(this.listenRefusal);
      const a = args as { handler: number };
      const eventId = 100 + this.nextId++;
      this.listeners.set(eventId, a.handler);
      return Promise.resolve(eventId);
    }
    if (cmd === 'plugin:event|unlisten') return Promise.resolve(null);
    return this.answer(cmd, args as Record<string, unknown>);
  }

  listen(event: string, cb: (e: ShellEvent) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, { event, cb });
    return id;
  }

  unlisten(event: string, eventId: number): void {
    this.unlistened.push({ event, eventId });
    const cbId = this.listeners.get(eventId);
    if (cbId !== undefined && this.callbacks.get(cbId)?.event === event) {
      this.listeners.delete(eventId);
      this.callbacks.delete(cbId);
    } else {
      this.callbacks.delete(eventId);
    }
  }

  /** The number of callbacks still registered. */
  callbackCount(): number {
    return this.callbacks.size;
  }

  emit(event: string, payload: unknown): void {
    for (const [eventId, cbId] of this.listeners) {
      const entry = this.callbacks.get(cbId);
      if (entry?.event === event) entry.cb({ event, id: eventId, payload });
    }
  }

  /** Sends one message to a channel (a callback id passed to a shell command). */
  deliver(callbackId: number, message: unknown): void {
    const entry = this.callbacks.get(callbackId);
    if (!entry) throw new Error(`no channel ${callbackId}`);
    entry.cb(message as ShellEvent);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

/** A promise with its settle functions, to answer calls in a chosen order. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
