// The page API that the host injects: commands of the core and its events.
export interface CrestApi {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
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

// Rejections carry the core's error text; keep it unchanged for display.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
