import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FakeCrest } from "../test/fakeCrest";
import { Predictions } from "./Predictions";

const MARKETS = [
  { id: "KXBTC-1", title: "BTC above 100k?", yes_price: 0.42, no_ask: 0.59, volume: 1200 },
  { id: "KXRAIN", title: "Rain in NYC?", yes_ask: 1, no_price: 0 },
  { id: "KXNONE", title: "No quotes" },
];

function mount(fake: FakeCrest) {
  window.__CREST__ = fake;
  return render(<Predictions kalshiConnected onSelection={() => {}} />);
}

describe("prediction markets", () => {
  it("asks for nothing while Kalshi is not connected", () => {
    const fake = new FakeCrest({});
    window.__CREST__ = fake;
    render(<Predictions kalshiConnected={false} onSelection={() => {}} />);
    expect(screen.getByText("Connect Kalshi in Settings → Exchanges to browse prediction markets.")).toBeInTheDocument();
    expect(fake.calls).toEqual([]);
  });

  it("sends the category's value and a trimmed search only when given", async () => {
    const fake = new FakeCrest({ list_markets: [] });
    mount(fake);
    expect(await screen.findByText("No markets match.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Climate" }));
    await userEvent.type(screen.getByPlaceholderText("Search markets…"), "  ");
    await userEvent.click(screen.getByRole("button", { name: "All" }));
    const filters = fake.calls.map((c) => c.args.filter);
    expect(filters[0]).toEqual({ status: "open", limit: 100 });
    expect(filters).toContainEqual({ status: "open", limit: 100, category: "Climate and Weather" });
    expect(filters.at(-1)).toEqual({ status: "open", limit: 100 });
  });

  it("trades at the ask or the price, refuses quotes outside 1–99¢ and shows a dry run as such", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let fail = true;
    const fake = new FakeCrest({
      list_markets: MARKETS,
      place_order: () => {
        if (fail) throw new Error("AI is paused. Resume to place orders.");
        return { simulated: true };
      },
    });
    mount(fake);
    await userEvent.click(await screen.findByRole("button", { name: /No quotes/ }));
    expect(screen.getByRole("button", { name: /Buy YES/ })).toBeDisabled();

    await userEvent.click(screen.getByRole("button", { name: /Rain in NYC/ }));
    await userEvent.click(screen.getByRole("button", { name: /Buy YES/ }));
    expect(screen.getByText("YES side has no usable quote (100¢). Kalshi limits must be 1–99¢.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: /Buy NO/ }));
    expect(screen.getByText("NO side has no usable quote (0¢). Kalshi limits must be 1–99¢.")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: /BTC above 100k/ }));
    await userEvent.click(screen.getByRole("button", { name: /Buy NO/ }));
    expect(screen.getByText(/Place order:/)).toHaveTextContent("Place order: Buy 1 NO at 59¢?");
    await userEvent.click(screen.getByRole("button", { name: "Confirm Order" }));
    expect(await screen.findByText("AI is paused. Resume to place orders.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Confirm Order" })).toBeEnabled();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Confirm Order" }));
    expect(await screen.findByText("✓ Simulated order (Dry Run — nothing was sent to Kalshi).")).toBeInTheDocument();
    expect(fake.calls.find((c) => c.command === "place_order")?.args).toEqual({
      platform: "kalshi",
      params: { side: "buy_no", currency_pair: "KXBTC-1", quantity: 1, order_type: "limit", price: 0.59 },
    });
    await waitFor(() => expect(fake.calls.filter((c) => c.command === "list_markets").length).toBeGreaterThanOrEqual(2));
  });

  it("keeps only the newest load's list", async () => {
    const fake = new FakeCrest({});
    const held: Array<(v: unknown) => void> = [];
    fake.invoke = ((command: string, args: Record<string, unknown>) => {
      fake.calls.push({ command, args });
      return new Promise((r) => held.push(r as (v: unknown) => void));
    }) as typeof fake.invoke;
    mount(fake);
    await userEvent.type(screen.getByPlaceholderText("Search markets…"), "b");
    await waitFor(() => expect(held).toHaveLength(2));
    held[1]([MARKETS[0]]);
    await screen.findByText("BTC above 100k?");
    held[0]([MARKETS[1]]);
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.queryByText("Rain in NYC?")).not.toBeInTheDocument();
  });
});
