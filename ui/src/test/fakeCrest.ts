import type { CrestApi } from "../bridge";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

// A stand-in for the host's page API: commands answer from a table (or wait to be answered by the test),
// events are pushed by the test to the handlers the page registered.
export class FakeCrest implements CrestApi {
  calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  private handlers = new Map<string, Set<(p: unknown) => void>>();
  private held = new Map<string, Pending[]>();

  constructor(
    public answers: Record<string, Answer>,
    private hold: string[] = [],
  ) {}

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    if (this.hold.includes(command)) {
      return new Promise<T>((resolve, reject) => {
        const list = this.held.get(command) ?? [];
        list.push({ resolve: resolve as (v: unknown) => void, reject });
        this.held.set(command, list);
      });
    }
    if (!(command in this.answers)) return Promise.reject(`Command ${command} not found`);
    const a = this.answers[command];
    try {
      const v = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
      return Promise.resolve(v as T);
    } catch (e) {
      return Promise.reject(e instanceof Error ? e.message : e);
    }
  }

  // Host facilities answer from the same table, by their names ("updater:check").
  host<T>(facility: string): Promise<T> {
    return this.invoke<T>(facility);
  }

  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
    const set = this.handlers.get(event) ?? new Set();
    const h = handler as (p: unknown) => void;
    set.add(h);
    this.handlers.set(event, set);
    return Promise.resolve(() => set.delete(h));
  }

  listeners(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown) {
    this.handlers.get(event)?.forEach((h) => h(payload));
  }

  release(command: string, value: unknown) {
    (this.held.get(command) ?? []).splice(0).forEach((p) => p.resolve(value));
  }

  refuse(command: string, error: unknown) {
    (this.held.get(command) ?? []).splice(0).forEach((p) => p.reject(error));
  }
}
