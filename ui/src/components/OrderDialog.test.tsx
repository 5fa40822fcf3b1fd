import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { FakeCrest } from "../test/fakeCrest";
import { OrderDialog, orderFigures } from "./OrderDialog";

describe("order figures", () => {
  const base = { type: "limit" as const, limitText: "50000", amountText: "100", unit: "usd" as const, max: 0, tradable: true };
  it.each([
    ["limit buy of $100 at 50,000", base, { quantity: 0.002, value: 100, reviewable: true }],
    ["value just over the maximum", { ...base, amountText: "500.01", max: 500 }, { overMax: true, reviewable: false }],
    ["value at the maximum", { ...base, amountText: "500", max: 500 }, { overMax: false, reviewable: true }],
    ["market in dollars without a price", { ...base, type: "market" as const, refPrice: undefined }, { quantity: 0, reviewable: false }],
    ["market in base without a price, no maximum", { ...base, type: "market" as const, unit: "base" as const, amountText: "1" }, { value: 0, reviewable: true }],
    ["market without a price while a maximum is set", { ...base, type: "market" as const, unit: "base" as const, amountText: "1", max: 100 }, { noPrice: true, reviewable: false }],
    ["market valued at the reference price", { ...base, type: "market" as const, unit: "base" as const, amountText: "0.01", refPrice: 60000, max: 500 }, { value: 600, overMax: true }],
    ["a pair the venue does not trade", { ...base, tradable: false }, { reviewable: false }],
    ["text that is not a number", { ...base, limitText: "abc" }, { price: 0, reviewable: false }],
  ])("%s", (_n, input, want) => expect(orderFigures(input)).toMatchObject(want));
});

function mount(fake: FakeCrest, props: Partial<Parameters<typeof OrderDialog>[0]> = {}) {
  window.__CREST__ = fake;
  return render(<OrderDialog venueId="okx" pair="btcusd" side="buy" onClose={() => {}} {...props} />);
}

describe("order dialog", () => {
  it("stays on dry run until the settings answer and shows the core's refusal on the form", async () => {
    const fake = new FakeCrest(
      {
        place_manual_order: () => {
          throw new Error("Trading is paused. Resume to place orders.");
        },
      },
      ["get_settings"],
    );
    mount(fake, { refPrice: 50000 });
    expect(screen.getByText("Bid — · Ask —")).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText("Amount"), "100");
    await userEvent.click(screen.getByRole("button", { name: "Review order" }));
    expect(screen.getByText("Dry Run is ON — this will be simulated, no real order is sent.")).toBeInTheDocument();
    expect(screen.getByText("0.002000 BTC")).toBeInTheDocument();
    expect(screen.getByText("$100.00")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Confirm (simulate)" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Trading is paused. Resume to place orders.");
    expect(screen.getByLabelText("Amount")).toHaveValue(100);
  });

  it("reads live mode and the maximum from the settings", async () => {
    const fake = new FakeCrest({ get_settings: { dry_run: false, max_order_usd: 500 }, place_manual_order: { dry_run: false, result: {} } });
    mount(fake, { refPrice: 100 });
    await userEvent.type(screen.getByLabelText("Amount"), "500.01");
    await waitFor(() => expect(screen.getByText(/exceeds your Max order size of \$500\.00/)).toBeInTheDocument());
    expect(screen.getByRole("button", { name: "Review order" })).toBeDisabled();
    await userEvent.clear(screen.getByLabelText("Amount"));
    await userEvent.type(screen.getByLabelText("Amount"), "500");
    await userEvent.click(screen.getByRole("button", { name: "Review order" }));
    expect(screen.getByText("LIVE — a real order will be sent to OKX.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Confirm & send buy" }));
    expect(await screen.findByText("Order sent to OKX.")).toBeInTheDocument();
  });

  it("sends the reference price with a market order and blocks one with no price while a maximum is set", async () => {
    const fake = new FakeCrest({ get_settings: { dry_run: true, max_order_usd: 1000 }, place_manual_order: { dry_run: true } });
    const view = mount(fake, { refPrice: 64000, side: "sell" });
    await userEvent.click(screen.getByRole("button", { name: "Market" }));
    await userEvent.click(screen.getByRole("button", { name: "BTC" }));
    await userEvent.type(screen.getByLabelText("Amount"), "0.01");
    await userEvent.click(screen.getByRole("button", { name: "Review order" }));
    await userEvent.click(screen.getByRole("button", { name: "Confirm (simulate)" }));
    await screen.findByText("Simulated sell (Dry Run — no real order placed).");
    expect(fake.calls.at(-1)?.args).toEqual({
      platform: "okx",
      params: { side: "sell", currency_pair: "BTC-USDT", quantity: 0.01, order_type: "market" },
      refPrice: 64000,
    });
    view.unmount();

    mount(fake, { refPrice: undefined });
    await waitFor(() => expect(fake.calls.filter((c) => c.command === "get_settings")).toHaveLength(2));
    await userEvent.click(screen.getByRole("button", { name: "Market" }));
    await userEvent.click(screen.getByRole("button", { name: "BTC" }));
    await userEvent.type(screen.getByLabelText("Amount"), "1");
    expect(await screen.findByText(/No price to value this market order/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Review order" })).toBeDisabled();
  });

  it("refuses a pair the venue does not trade", () => {
    mount(new FakeCrest({ get_settings: {} }), { venueId: "binance", pair: "BTC-USDT-SWAP" });
    expect(screen.getByText("This pair isn’t tradable on Binance.")).toBeInTheDocument();
  });
});
