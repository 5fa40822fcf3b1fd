import { describe, expect, it } from "vitest";
import { centsText, fundingRateText, money, nextSettlementText, timeToClose } from "./format";
import { matchHighlights } from "./notifications";
import { reportRows } from "./reportRows";
import { arbitrage, priceRange, venueDepth, zoomIn, zoomOut, ZOOM_DEFAULT } from "./depth";
import { dragWidth, startingChat, storedChatWidth } from "../shell/ChatLayout";
import { filterPairs } from "../components/PairPicker";
import { spotPairs } from "../screens/MarketOverview";

const MIN = 60_000;

describe("texts", () => {
  it.each([
    [90 * MIN, "in 1h 30m"],
    [59.6 * MIN, "in 1h"],
    [30_000, "in 1m"],
    [-1, "now"],
    [0, "now"],
    [120 * MIN, "in 2h"],
  ])("next settlement %d ms ahead reads %s", (d, text) => expect(nextSettlementText(1_000_000 + d, 1_000_000)).toBe(text));

  it("writes rates, money and cents", () => {
    expect(fundingRateText(0.0001)).toBe("+0.0100%");
    expect(fundingRateText(-0.00025)).toBe("-0.0250%");
    expect(fundingRateText(undefined)).toBe("—");
    expect(money(1234.5)).toBe("$1,234.50");
    expect(money(NaN)).toBe("—");
    expect(centsText(0.125)).toBe("13¢");
    expect(centsText(undefined)).toBe("—");
  });

  it.each([
    [30 * MIN, "0h"],
    [2.5 * 1440 * MIN, "2d"],
    [-MIN, "closed"],
  ])("closes %d ms ahead: %s", (d, text) => {
    const now = Date.parse("2026-06-01T00:00:00Z");
    expect(timeToClose(new Date(now + d).toISOString(), now)).toBe(text);
  });

  it("shows a far close as a date and ignores a bad one", () => {
    const now = Date.parse("2026-06-01T00:00:00Z");
    expect(timeToClose(new Date(now + 10 * 86_400_000).toISOString(), now)).toMatch(/2026|6\/11|11/);
    expect(timeToClose("soon", now)).toBeUndefined();
    expect(timeToClose(undefined, now)).toBeUndefined();
  });
});

describe("alert highlights against a card", () => {
  const h = (o: object) => [{ platform: "okx", side: "bid" as const, price: 100.4, is_perp: false, ...o }];
  it.each([
    ["0.4 % from the best bid", h({}), 100.0, { bid: true, ask: false }],
    ["1.4 % away", h({}), 99.0, { bid: false, ask: false }],
    ["another venue", h({ platform: "kraken" }), 100.0, { bid: false, ask: false }],
    ["a perpetual alert on a spot card", h({ is_perp: true }), 100.0, { bid: false, ask: false }],
    ["a zero price", h({ price: 0 }), 100.0, { bid: false, ask: false }],
  ])("%s", (_n, hl, bestBid, want) => expect(matchHighlights(hl, "okx", false, bestBid, 101)).toEqual(want));
});

describe("report rows", () => {
  const orders = [
    { id: "a", side: "buy", platform: "okx", filled: 2, created_at: "2026-01-02T00:00:00Z" },
    { id: "b", side: "sell", platform: "binance", created_at: "" },
    { id: "c", side: "buy", platform: "kraken", filled: 1, created_at: "2026-01-01T00:00:00Z" },
  ];
  it.each([
    [{}, { key: "filled", dir: "asc" }, ["b", "c", "a"]],
    [{}, { key: "filled", dir: "desc" }, ["a", "c", "b"]],
    [{}, { key: "created_at", dir: "asc" }, ["b", "c", "a"]],
    [{ side: "buy" }, null, ["a", "c"]],
    [{ platform: "binance" }, null, ["b"]],
  ] as const)("filters %j, sort %j", (filters, sort, ids) =>
    expect(reportRows(orders, filters, sort as never).map((o) => o.id)).toEqual(ids),
  );
});

describe("depth", () => {
  it("marks crossed books between venues", () => {
    const a = venueDepth("okx", { bids: [{ price: 101, quantity: 1 }], asks: [{ price: 102, quantity: 1 }] })!;
    const b = venueDepth("kraken", { bids: [{ price: 99, quantity: 1 }], asks: [{ price: 100, quantity: 1 }, { price: 0, quantity: 5 }] })!;
    expect(b.asks).toEqual([{ price: 100, cum: 1 }]);
    const arb = arbitrage([a, b], priceRange([a, b], ZOOM_DEFAULT))!;
    expect(arb).toMatchObject({ buyVenue: "kraken", sellVenue: "okx", from: 100, to: 101 });
    expect(arb.margin.toFixed(2)).toBe("1.00");
    expect(venueDepth("x", { bids: [{ price: -1, quantity: 1 }], asks: [] })).toBeUndefined();
  });

  it("zooms within its limits", () => {
    let z = ZOOM_DEFAULT;
    const ins = Array.from({ length: 6 }, () => (z = zoomIn(z)));
    expect(ins[4]).toBeCloseTo(0.279, 2);
    expect(ins[5]).toBe(0.2);
    z = ZOOM_DEFAULT;
    for (let i = 0; i < 5; i++) z = zoomOut(z);
    expect(z).toBe(8);
  });
});

describe("Market Overview lists and layout", () => {
  it("adds stable-quoted spot instruments after the defaults", () => {
    const pairs = spotPairs([
      { base: "PEPE", quote: "USDT" },
      { base: "btc", quote: "USD" },
      { base: "1inch", quote: "USD" },
      { base: "ada", quote: "EUR" },
      { base: "aave", quote: "usdc", kind: "spot" },
      { base: "sol", quote: "USDT", kind: "swap" },
    ]);
    expect(pairs).toEqual(["btcusd", "ethusd", "solusd", "dogeusd", "xrpusd", "aaveusd", "pepeusd"]);
  });

  it("lists Kraken's own currency names once, under the names the other venues use", () => {
    const pairs = spotPairs([
      { base: "XBT", quote: "USD", platform: "kraken" },
      { base: "XBT", quote: "USDT", platform: "kraken" },
      { base: "BTC", quote: "USDT", platform: "okx" },
      { base: "XDG", quote: "USD", platform: "kraken" },
    ]);
    expect(pairs).toEqual(["btcusd", "ethusd", "solusd", "dogeusd", "xrpusd"]);
  });

  it("finds a pair however it is written", () => {
    const list = ["btcusd", "ethusd", "BTC-USDT-SWAP"];
    expect(filterPairs(list, "BTC/USD")).toEqual(["btcusd", "BTC-USDT-SWAP"]);
    expect(filterPairs(list, "btc-usd")).toEqual(["btcusd", "BTC-USDT-SWAP"]);
    expect(filterPairs(list, "zzz")).toEqual([]);
  });

  it.each([
    [null, 420],
    ["1000", 420],
    ["wide", 420],
    ["500", 500],
  ])("stored chat width %j gives %d", (text, w) => expect(storedChatWidth(text)).toBe(w));

  it.each([
    ["a wide window, no choice", null, null, 1280, { width: 420, open: true }],
    ["a narrow window, no choice", null, null, 1024, { width: 420, open: false }],
    ["a narrow window, a width dragged to", "380", null, 1024, { width: 380, open: true }],
    ["a narrow window, a stored width out of range", "1000", null, 1024, { width: 420, open: false }],
    ["a narrow window, opened before", null, "1", 1024, { width: 420, open: true }],
    ["a wide window, folded before", "500", "0", 1600, { width: 500, open: false }],
  ])("the chat starts for %s", (_n, width, open, windowWidth, want) => expect(startingChat(width, open, windowWidth)).toEqual(want));

  it("gives a narrow row the lower limit", () => {
    expect(dragWidth(600, 600, 100)).toBe(320);
    expect(dragWidth(1600, 1600, 1000)).toBe(600);
    expect(dragWidth(1600, 1600, 100)).toBe(900);
  });
});
