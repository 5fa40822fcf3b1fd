// Every call to the core goes through here, so that tests can put a fake core in window.__CREST__.
import { MarketStore } from "./lib/marketStore";

export interface CrestApi {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  // The host's own facilities that the window is granted: "app:version", "updater:check",
  // "updater:download_and_install", "process:restart".
  host<T = unknown>(facility: string): Promise<T>;
}

declare global {
  interface Window {
    __CREST__?: CrestApi;
  }
}

export function crest(): CrestApi {
  const api = window.__CREST__;
  if (!api) throw new Error("The page API is missing: this page runs only inside the ZORVE Crest window.");
  return api;
}

// A missing page API rejects like a failing command instead of throwing where the call is made.
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return crest().invoke<T>(command, args ?? {});
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  try {
    return crest().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function hostCall<T = unknown>(facility: string): Promise<T> {
  try {
    return crest().host<T>(facility);
  } catch (e) {
    return Promise.reject(e);
  }
}

// Rejections carry the core's error text; keep it unchanged for display.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

let store: MarketStore | undefined;

export function marketStore(): MarketStore {
  store ??= new MarketStore({
    invoke: (c, a) => invoke(c, a),
    listen: (e, h) => listen(e, h),
    setTimer: (f, ms) => setTimeout(f, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return store;
}

// Tests start each page afresh.
export function resetMarketStore() {
  store = undefined;
}
