import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClientProvider } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { makeQueryClient } from "../lib/queries";
import { VENUES } from "../lib/venues";
import { charts } from "../test/fakeCharts";
import { FakeCrest } from "../test/fakeCrest";
import { MarketChart } from "./MarketChart";
import { PriceChartCard } from "./PriceChartCard";

const now = () => Math.floor(Date.now() / 1000);
const rows = (n: number, step: number) => Array.from({ length: n }, (_, i) => [now() - (n - i) * step, 100 + i, 101 + i, 99 + i, 100.5 + i]);

describe("price chart card", () => {
  it("titles the pair, compares the first open with the last close and draws the pending order", async () => {
    window.__CREST__ = new FakeCrest({ fetch_ohlcv: [[1, 100, 110, 90, 105], [2, 105, 120, 100, 110]] });
    render(<PriceChartCard pair="solusd" pendingOrder={{ side: "buy", price: 1234.5678, quantity: 2 }} />);
    expect(screen.getByText("SOL/USD")).toBeInTheDocument();
    expect(await screen.findByText("▲ 10.00%")).toBeInTheDocument();
    expect(screen.getByText("$110.00")).toBeInTheDocument();
    const candles = charts[0].series.find((s) => s.kind === "Candlestick")!;
    expect(candles.priceLines.map((l) => l.title)).toEqual(["BUY 2 SOL @ $1,234.568"]);
  });

  it("shows a failed load above the chart", async () => {
    window.__CREST__ = new FakeCrest({
      fetch_ohlcv: () => {
        throw new Error("chart service HTTP 502");
      },
    });
    render(<PriceChartCard pair="btcusd" />);
    expect(await screen.findByText("Chart data failed: chart service HTTP 502")).toBeInTheDocument();
  });
});

describe("market chart", () => {
  const venues = VENUES.filter((v) => ["okx", "kraken", "binance"].includes(v.id));

  it("draws one line per venue with its open orders, matched whatever the symbol's spelling", async () => {
    const fake = new FakeCrest({
      aggregated_ohlcv: { okx: rows(10, 600), kraken: rows(5, 600) },
      get_orders: ({ platform }: Record<string, unknown>) =>
        [
          { platform: "okx", currency_pair: "btc_usdt", side: "sell", price: 105 },
          { platform: "kraken", currency_pair: "ETHUSD", side: "buy", price: 50 },
        ].filter((o) => o.platform === platform),
    });
    window.__CREST__ = fake;
    render(
      <QueryClientProvider client={makeQueryClient()}>
        <MarketChart pair="btcusd" venues={venues} />
      </QueryClientProvider>,
    );
    await waitFor(() => expect(charts[0].series).toHaveLength(2));
    const okx = charts[0].series[0];
    await waitFor(() => expect(okx.priceLines.map((l) => l.title)).toEqual(["SELL"]));
    expect(charts[0].series[1].priceLines).toEqual([]);
    expect(fake.calls.find((c) => c.command === "aggregated_ohlcv")?.args).toEqual({ pairs: { okx: "BTC-USDT", kraken: "XBTUSD", binance: "BTCUSDT" }, timeframe: "1D" });
    expect(screen.getByText("Binance")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "5M" }));
    await waitFor(() => expect(fake.calls.some((c) => c.command === "aggregated_ohlcv" && c.args.timeframe === "1m")).toBe(true));
    // Every ten-minute row lies outside five minutes: no line keeps the day's points.
    await new Promise((r) => setTimeout(r, 50));
    expect(charts[0].series).toHaveLength(0);
  });

  it.each(["Compare", "Candles"])("%s loads again when the range changes but the timeframe sent does not", async (view) => {
    // one-minute candles half a minute off the span edges
    const minutes = Array.from({ length: 100 }, (_, i) => [now() - 30 - 60 * (99 - i), 100, 101, 99, 100.5]);
    window.__CREST__ = new FakeCrest({ aggregated_ohlcv: { okx: minutes }, get_orders: [] });
    render(
      <QueryClientProvider client={makeQueryClient()}>
        <MarketChart pair="btcusd" venues={venues.filter((v) => v.id === "okx")} />
      </QueryClientProvider>,
    );
    await userEvent.click(screen.getByRole("button", { name: view }));
    const shown = () => charts.at(-1)!.series.find((s) => s.kind === (view === "Compare" ? "Line" : "Candlestick"))?.data.length;
    await userEvent.click(screen.getByRole("button", { name: "5M" }));
    await waitFor(() => expect(shown()).toBe(5));
    await userEvent.click(screen.getByRole("button", { name: "1HR" }));
    await waitFor(() => expect(shown()).toBe(60));
    await userEvent.click(screen.getByRole("button", { name: "1M" }));
    await waitFor(() => expect(shown()).toBe(1));
  });

  it("asks for the depth of every mapped venue and shows a crossed market", async () => {
    window.__CREST__ = new FakeCrest({
      aggregated_ohlcv: {},
      get_orders: [],
      get_orderbook: (a: Record<string, unknown>) =>
        a.platform === "okx" ? { bids: [{ price: 101, quantity: 1 }], asks: [{ price: 102, quantity: 1 }] } : { bids: [{ price: 99, quantity: 1 }], asks: [{ price: 100, quantity: 2 }] },
    });
    render(
      <QueryClientProvider client={makeQueryClient()}>
        <MarketChart pair="btcusd" venues={venues.slice(0, 2)} />
      </QueryClientProvider>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Market Depth" }));
    expect(await screen.findByText("ARB +1.00% · buy Kraken / sell OKX")).toBeInTheDocument();
    await act(async () => {});
    // the crosshair follows the pointer both ways, clamped into the plot
    const depth = screen.getByRole("img", { name: "Market depth" });
    const lines = () => [...depth.querySelectorAll("line.crosshair")].map((l) => [l.getAttribute("x1"), l.getAttribute("x2"), l.getAttribute("y1"), l.getAttribute("y2")]);
    fireEvent.mouseMove(depth, { clientX: 100, clientY: 120 });
    expect(lines()).toContainEqual([expect.any(String), expect.any(String), "120", "120"]);
    expect(lines()).toContainEqual(["100", "100", expect.any(String), expect.any(String)]);
    fireEvent.mouseMove(depth, { clientX: 100, clientY: 5000 });
    const [, , y1] = lines().find(([a, b]) => a !== b)!;
    expect(Number(y1)).toBeLessThan(5000);
  });
});
