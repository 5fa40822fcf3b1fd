import { describe, expect, it } from "vitest";
import { VENUES, connectedVenues, isEnabled, pairLabel, pairSplit, venueColour, venueLabel, venueSymbol } from "./venues";

const ids = VENUES.map((v) => v.id);

describe("venue symbols", () => {
  it.each([
    ["btcusd", { sfox_staging: "btcusd", sfox_prod: "btcusd", coinbase: "BTC-USD", kraken: "XBTUSD", cryptocom: "BTC_USDT", okx: "BTC-USDT", binance: "BTCUSDT", bitget: "BTCUSDT", bitfinex: "tBTCUSD", bitstamp: "btcusd" }],
    ["BTCUSD", { coinbase: "BTC-USD", kraken: "XBTUSD", okx: "BTC-USDT" }],
    ["ethbtc", { okx: "ETH-USDT", kraken: "ETHUSD", coinbase: "ETH-USD" }],
    ["xbtusd", { kraken: "XBTUSD", coinbase: "XBT-USD", sfox_staging: "xbtusd", sfox_prod: "xbtusd", okx: "BTC-USDT", binance: "BTCUSDT", bitget: "BTCUSDT", bitfinex: "tBTCUSD", bitstamp: "btcusd" }],
    ["BTC-USDT-SWAP", { okx: "BTC-USDT-SWAP", cryptocom: "BTCUSD-PERP", coinbase: undefined, kraken: undefined, binance: undefined }],
    ["btc-usdt-swap", { okx: "BTC-USDT-SWAP", cryptocom: "BTCUSD-PERP" }],
    ["BTC-USDC-SWAP", { okx: "BTC-USDC-SWAP", cryptocom: undefined }],
  ])("%s", (pair, expected) => {
    for (const [v, s] of Object.entries(expected)) expect(venueSymbol(pair, v), v).toBe(s);
  });

  it.each(["", "btc-usd", "btc", "btc2usd", "btceur"])("%j maps nowhere", (pair) => {
    for (const v of ids) expect(venueSymbol(pair, v)).toBeUndefined();
  });

  it("never maps kalshi or an unknown venue", () => {
    for (const p of ["btcusd", "BTC-USDT-SWAP"]) {
      expect(venueSymbol(p, "kalshi")).toBeUndefined();
      expect(venueSymbol(p, "nowhere")).toBeUndefined();
    }
  });
});

describe("pair texts", () => {
  it.each([
    ["dogeusd", "DOGE / USD"],
    ["btcusdt", "BTC / USDT"],
    ["ETH-USDT-SWAP", "ETH / USDT · PERP"],
    ["BTCUSD-SWAP", "BTCUSD · PERP"],
    ["usd", "USD"],
    ["abc", "ABC"],
  ])("label of %s is %s", (pair, label) => expect(pairLabel(pair)).toBe(label));

  it.each([
    ["dogeusdt", "DOGE", "USDT"],
    ["BTC-USDC-SWAP", "BTC", "USDC"],
    ["ethbtc", "ETH", "BTC"],
    ["abc", "ABC", "USD"],
  ])("split of %s", (pair, base, quote) => expect(pairSplit(pair)).toEqual({ base, quote }));
});

describe("connected and enabled venues", () => {
  it("needs every credential field; environment entries do not count", () => {
    const status = { okx_api_key: true, okx_secret_key: true, okx_passphrase: false, kraken_api_key: true, kraken_private_key: true, okx_environment: true };
    expect(connectedVenues(status).map((v) => v.id)).toEqual(["kraken"]);
    expect(connectedVenues({ ...status, okx_passphrase: true }).map((v) => v.id)).toEqual(["kraken", "okx"]);
  });

  it("counts a venue missing from the map as enabled", () => {
    expect(isEnabled("okx", {})).toBe(true);
    expect(isEnabled("okx", undefined)).toBe(true);
    expect(isEnabled("okx", { okx: false })).toBe(false);
  });

  it("labels and colours unknown ids plainly", () => {
    expect(venueLabel("cryptocom")).toBe("Crypto.com");
    expect(venueLabel("mystery")).toBe("mystery");
    expect(venueColour("kalshi")).toBe("#9CA3AF");
    expect(venueColour("mystery")).toBe("#9CA3AF");
  });
});
