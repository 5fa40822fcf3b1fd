import { beforeEach, describe, expect, it } from "vitest";
import { MarketStore, RELEASE_DELAY_MS, mapIdentity, type MarketWsMessage } from "./marketStore";

// A store over a recording core and a hand-driven clock.
function setup() {
  const calls: Array<[string, unknown]> = [];
  const timers = new Map<number, { at: number; f: () => void }>();
  let now = 0;
  let next = 1;
  const handlers = new Map<string, (p: unknown) => void>();
  const store = new MarketStore({
    invoke: (c, a) => {
      calls.push([c, a]);
      return Promise.reject("ws not supported for binance");
    },
    listen: (e, h) => {
      handlers.set(e, h as (p: unknown) => void);
      return Promise.resolve(() => {});
    },
    setTimer: (f, ms) => {
      timers.set(next, { at: now + ms, f });
      return next++;
    },
    clearTimer: (h) => timers.delete(h as number),
  });
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...timers]) if (t.at <= now) (timers.delete(id), t.f());
  };
  return { store, calls, advance, emit: (m: MarketWsMessage | null) => handlers.get("market-ws-message")?.(m), handlers };
}

const sub = (platform: string, pair: string) => ["ws_subscribe", { platform, pairs: [pair] }];
const unsub = (platform: string, pair: string) => ["ws_unsubscribe", { platform, pairs: [pair] }];

describe("market-data store", () => {
  let t: ReturnType<typeof setup>;
  beforeEach(() => (t = setup()));

  it("subscribes once for two holders and unsubscribes 30 s after the last release", () => {
    t.store.acquire("okx", "BTC-USDT");
    t.store.acquire("okx", "btc-usdt");
    expect(t.calls).toEqual([sub("okx", "BTC-USDT")]);
    t.store.release("okx", "BTC-USDT");
    t.advance(RELEASE_DELAY_MS * 2);
    expect(t.calls).toHaveLength(1);
    t.store.release("okx", "BTC-USDT");
    t.advance(RELEASE_DELAY_MS - 1);
    expect(t.calls).toHaveLength(1);
    t.advance(1);
    expect(t.calls).toEqual([sub("okx", "BTC-USDT"), unsub("okx", "BTC-USDT")]);
  });

  it("keeps the subscription when a holder comes back within 30 s", () => {
    t.store.acquire("kraken", "XBTUSD");
    t.store.release("kraken", "XBTUSD");
    t.advance(10_000);
    t.store.acquire("kraken", "XBTUSD");
    t.advance(RELEASE_DELAY_MS * 2);
    expect(t.calls).toEqual([sub("kraken", "XBTUSD")]);
    expect(t.store.holderCount("kraken", "XBTUSD")).toBe(1);
  });

  it("unsubscribes once for a release without an acquire and keeps the count at 0", () => {
    t.store.release("coinbase", "BTC-USD");
    t.store.release("coinbase", "BTC-USD");
    t.advance(RELEASE_DELAY_MS);
    expect(t.calls).toEqual([unsub("coinbase", "BTC-USD")]);
    expect(t.store.holderCount("coinbase", "BTC-USD")).toBe(0);
  });

  it("stores messages by stream whatever the letter case, and keeps them after release", async () => {
    const seen: string[] = [];
    t.store.onChange((k) => seen.push(k));
    t.store.acquire("okx", "BTC-USDT");
    await Promise.resolve();
    t.emit({ platform: "okx", channel: "ticker", pair: "btc-usdt", payload: { last: "101.5" } });
    t.emit({ platform: "okx", channel: "orderbook", pair: "BTC-USDT", payload: { bids: [{ price: 1, quantity: 2 }], asks: [] } });
    t.emit({ platform: "okx", channel: "trades", pair: "BTC-USDT", payload: {} });
    t.emit({ channel: "ticker", pair: "BTC-USDT", payload: {} });
    t.emit(null);
    expect(seen).toEqual(["okx::BTC-USDT", "okx::BTC-USDT"]);
    t.store.release("okx", "BTC-USDT");
    t.advance(RELEASE_DELAY_MS);
    expect(t.store.latestTicker("okx", "BTC-USDT")).toEqual({ last: "101.5" });
    expect(t.store.latestBook("okx", "Btc-Usdt")?.bids).toHaveLength(1);
  });

  it("keeps each feed's last status", async () => {
    const seen: string[] = [];
    t.store.onStatus((v) => seen.push(v));
    t.store.acquire("okx", "BTC-USDT");
    await Promise.resolve();
    t.handlers.get("market-ws-status")?.({ platform: "okx", state: "disconnected", message: "connection closed" });
    t.handlers.get("market-ws-status")?.({ state: "error" });
    expect(seen).toEqual(["okx"]);
    expect(t.store.feedStatus("okx")).toEqual({ platform: "okx", state: "disconnected", message: "connection closed" });
  });

  it("names a view by its sorted stream keys", () => {
    expect(mapIdentity({ okx: "btc-usdt", kraken: "XBTUSD" })).toBe(mapIdentity({ kraken: "xbtusd", okx: "BTC-USDT" }));
  });
});
