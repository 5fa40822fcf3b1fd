import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { makeQueryClient } from "../../lib/queries";
import { FakeCrest } from "../../test/fakeCrest";
import { forgetRunningSession } from "./PortfolioManager";
import { ageText, centreText, holdings, portfolioPairs, priceOf, Portfolios } from "./Portfolios";

describe("pricing and rows", () => {
  it.each([
    ["kraken BTC under XBTUSD", "BTC", "kraken", { XBTUSD: { last: 65000 } }, 65000],
    ["bitfinex BTC under tBTCUSD", "BTC", "bitfinex", { tBTCUSD: { last: 64000 } }, 64000],
    ["ask when last is 0", "ETH", "okx", { "ETH-USDT": { last: 0, ask: 3000 } }, 3000],
    ["no price when both are 0", "ETH", "okx", { "ETH-USDT": { last: 0, ask: 0 } }, undefined],
    ["cash is one dollar", "USDC", "okx", {}, 1],
    ["missing quote", "SOL", "coinbase", {}, undefined],
  ])("%s", (_n, currency, venueId, prices, want) => {
    expect(priceOf(currency, venueId, prices)).toBe(want);
  });

  it("keeps cash at any value, drops dust, sorts by value", () => {
    expect(holdings([{ currency: "SOL", balance: 0.00004 }, { currency: "USD", balance: 0 }], "okx", { "SOL-USDT": { last: 100 } })).toEqual({
      rows: [{ currency: "USD", balance: 0, price: 1, value: 0 }],
      total: 0,
      cash: { currency: "USD", balance: 0, price: 1, value: 0 },
      cashShare: 0,
    });
    const h = holdings([{ currency: "USDT", balance: 100 }, { currency: "BTC", balance: 0.01 }, { currency: "USD", balance: 300 }], "binance", { BTCUSDT: { last: 70000 } });
    expect(h.rows.map((r) => r.currency)).toEqual(["BTC", "USD", "USDT"]);
    expect(h.cash?.currency).toBe("USD");
    expect(h.cashShare).toBeCloseTo((300 / 1100) * 100);
  });

  it("asks no prices for Kalshi and maps the seven assets elsewhere", () => {
    expect(portfolioPairs("kalshi")).toEqual([]);
    expect(portfolioPairs("kraken")).toEqual(["XBTUSD", "ETHUSD", "SOLUSD", "XRPUSD", "LTCUSD", "ADAUSD", "DOGEUSD"]);
    expect(portfolioPairs("cryptocom")[0]).toBe("BTC_USDT");
  });

  it.each([
    [12_600, "$13k"],
    [999.4, "$999"],
    [0, "$0"],
  ])("centre text of %d", (total, want) => expect(centreText(total)).toBe(want));

  it.each([
    [59_999, "59s ago"],
    [60_000, "1m ago"],
    [3_600_000, "1h ago"],
  ])("age of %d ms", (ms, want) => expect(ageText(1_000, 1_000 + ms)).toBe(want));
});

const KEYS = { okx_api_key: true, okx_secret_key: true, okx_passphrase: true, kraken_api_key: true, kraken_private_key: true, coinbase_oauth: true };

function mount(fake: FakeCrest, props: { enabled?: Record<string, boolean>; focus?: string | null; keyStatus?: Record<string, boolean> } = {}) {
  window.__CREST__ = fake;
  forgetRunningSession();
  return render(
    <QueryClientProvider client={makeQueryClient()}>
      <Portfolios keyStatus={props.keyStatus ?? KEYS} enabled={props.enabled} focus={props.focus ?? null} onSettings={() => {}} />
    </QueryClientProvider>,
  );
}

const core = () =>
  new FakeCrest({
    get_balances: (a: Record<string, unknown>) => (a.platform === "okx" ? [{ currency: "ETH", balance: 2 }, { currency: "USDT", balance: 500 }] : []),
    get_prices: { "ETH-USDT": { last: 3000, ask: 3001 } },
    get_settings: { dry_run: true, max_order_usd: 0 },
  });

describe("Portfolios screen", () => {
  it("counts shown cards against connected venues, and a focused venue shows even when switched off", async () => {
    mount(core(), { enabled: { kraken: false } });
    expect(screen.getByText("One card per enabled exchange (1 of 2 connected).")).toBeInTheDocument();
    expect(screen.queryByRole("article", { name: "Kraken" })).toBeNull();
    expect(screen.queryByRole("article", { name: "Coinbase" })).toBeNull();
  });

  it("shows a focused venue that is switched off", () => {
    mount(core(), { enabled: { kraken: false }, focus: "kraken" });
    expect(screen.getByText("Focused on Kraken")).toBeInTheDocument();
    expect(screen.getByRole("article", { name: "Kraken" })).toBeInTheDocument();
  });

  it("disables the manager without a connected venue", () => {
    mount(core(), { keyStatus: { coinbase_oauth: true } });
    expect(screen.getByText("No exchange connected yet.")).toBeInTheDocument();
    expect(screen.getByText("Portfolio Manager")).toBeDisabled();
  });

  it("opens the order dialog from a holding's BUY", async () => {
    const user = userEvent.setup();
    mount(core(), { enabled: { kraken: false } });
    const card = screen.getByRole("article", { name: "OKX" });
    const row = await within(card).findByRole("button", { name: /ETH/ });
    expect(within(card).getByText("Available Cash")).toBeInTheDocument();
    expect(within(card).getByText("7.7% of portfolio")).toBeInTheDocument();
    await user.click(row);
    expect(within(card).getByText("ETH/USD")).toBeInTheDocument();
    await user.click(within(card).getByText("BUY"));
    expect(await screen.findByRole("dialog", { name: "Order entry" })).toBeInTheDocument();
    expect(card.querySelector(".pf-trade")).toBeNull();
  });
});
