// The page's one holder of live tickers and books: one core subscription per stream, counted holders,
// and a delayed release so that tab and pair switches do not resubscribe.

export interface Ticker {
  last?: unknown;
  ask?: unknown;
  bid?: unknown;
  high?: unknown;
  low?: unknown;
  volume?: unknown;
}

export interface BookLevel {
  price: unknown;
  quantity: unknown;
}

export interface Book {
  bids?: BookLevel[];
  asks?: BookLevel[];
  best_bid?: unknown;
  best_ask?: unknown;
  spread?: unknown;
}

export interface MarketWsMessage {
  platform?: string;
  channel?: string;
  pair?: string;
  payload?: unknown;
}

export interface FeedStatus {
  platform?: string;
  state?: string;
  message?: string;
}

export interface StoreDeps {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: never) => void): Promise<() => void>;
  setTimer(f: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export const RELEASE_DELAY_MS = 30_000;

export const streamKey = (venueId: string, symbol: string) => `${venueId}::${symbol.toUpperCase()}`;

export class MarketStore {
  private tickers = new Map<string, Ticker>();
  private books = new Map<string, Book>();
  private holders = new Map<string, number>();
  private pending = new Map<string, unknown>();
  private listeners = new Set<(key: string) => void>();
  private statuses = new Map<string, FeedStatus>();
  private statusListeners = new Set<(venueId: string) => void>();
  private listening = false;

  constructor(private deps: StoreDeps) {}

  acquire(venueId: string, symbol: string) {
    const key = streamKey(venueId, symbol);
    const wasPending = this.pending.has(key);
    if (wasPending) {
      this.deps.clearTimer(this.pending.get(key));
      this.pending.delete(key);
    }
    const count = (this.holders.get(key) ?? 0) + 1;
    this.holders.set(key, count);
    if (count === 1 && !wasPending) {
      this.installListener();
      this.call("ws_subscribe", venueId, symbol);
    }
  }

  release(venueId: string, symbol: string) {
    const key = streamKey(venueId, symbol);
    const count = this.holders.get(key) ?? 0;
    if (count > 1) {
      this.holders.set(key, count - 1);
      return;
    }
    this.holders.set(key, 0);
    if (this.pending.has(key)) return;
    const timer = this.deps.setTimer(() => {
      this.pending.delete(key);
      if ((this.holders.get(key) ?? 0) === 0) this.call("ws_unsubscribe", venueId, symbol);
    }, RELEASE_DELAY_MS);
    this.pending.set(key, timer);
  }

  latestTicker = (venueId: string, symbol: string) => this.tickers.get(streamKey(venueId, symbol));
  latestBook = (venueId: string, symbol: string) => this.books.get(streamKey(venueId, symbol));
  holderCount = (venueId: string, symbol: string) => this.holders.get(streamKey(venueId, symbol)) ?? 0;

  feedStatus = (venueId: string) => this.statuses.get(venueId);

  onStatus(cb: (venueId: string) => void): () => void {
    this.statusListeners.add(cb);
    return () => this.statusListeners.delete(cb);
  }

  handleStatus(s: FeedStatus | null | undefined) {
    if (!s || typeof s.platform !== "string" || typeof s.state !== "string") return;
    this.statuses.set(s.platform, s);
    this.statusListeners.forEach((l) => l(s.platform!));
  }

  onChange(cb: (key: string) => void): () => void {
    this.listeners.add(cb);
    return () => this.listeners.delete(cb);
  }

  // The event path, public so that the listener and tests feed the same code.
  handle(msg: MarketWsMessage | null | undefined) {
    if (!msg || typeof msg.platform !== "string" || typeof msg.pair !== "string") return;
    const key = streamKey(msg.platform, msg.pair);
    if (msg.channel === "ticker") this.tickers.set(key, (msg.payload ?? {}) as Ticker);
    else if (msg.channel === "orderbook") this.books.set(key, (msg.payload ?? {}) as Book);
    else return;
    this.listeners.forEach((l) => l(key));
  }

  private installListener() {
    if (this.listening) return;
    this.listening = true;
    this.deps.listen("market-ws-message", (m: MarketWsMessage | null) => this.handle(m)).catch(() => {
      this.listening = false;
    });
    this.deps.listen("market-ws-status", (s: FeedStatus | null) => this.handleStatus(s)).catch(() => {});
  }

  private call(command: string, venueId: string, symbol: string) {
    try {
      this.deps.invoke(command, { platform: venueId, pairs: [symbol] }).catch(() => {});
    } catch {
      // A missing page API counts as a failed call.
    }
  }
}

// The identity of a venue -> symbol map: its stream keys, sorted.
export const mapIdentity = (m: Record<string, string>): string =>
  Object.entries(m)
    .map(([v, s]) => streamKey(v, s))
    .sort()
    .join("|");
