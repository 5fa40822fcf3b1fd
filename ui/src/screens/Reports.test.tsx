import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClientProvider } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { makeQueryClient } from "../lib/queries";
import { FakeCrest } from "../test/fakeCrest";
import { Reports } from "./Reports";

const OPEN = [
  { id: "o1", platform: "okx", side: "buy", currency_pair: "BTC-USDT", quantity: 0.5, price: 60000, status: "live" },
  { id: "o2", platform: "binance", side: "sell", currency_pair: "ETHUSDT", quantity: 1, price: 3000, filled: 0.25, status: "" },
];
const FILLED = [{ id: "f1", platform: "kraken", side: "sell", currency_pair: "XBTUSD", quantity: 1, price: 100, amount: 100, fees: 0.1, created_at: "" }];

function mount(fake: FakeCrest, props: Partial<Parameters<typeof Reports>[0]> = {}) {
  window.__CREST__ = fake;
  return render(
    <QueryClientProvider client={makeQueryClient()}>
      <Reports venueId={null} venueIds={["okx", "binance", "kraken"]} refresh={0} notifications={[]} {...props} />
    </QueryClientProvider>,
  );
}

describe("Reports", () => {
  it("loads filled orders, then open ones with a badge, filters and cancels", async () => {
    let cancelled = 0;
    const fake = new FakeCrest(
      {
        get_orders: (a: Record<string, unknown>) => (a.status === "open" ? OPEN : FILLED).filter((o) => o.platform === a.platform),
        cancel_order: () => {
          cancelled++;
          if (cancelled === 2) throw new Error("order not found");
          return null;
        },
      },
      [],
    );
    mount(fake);
    expect(await screen.findByText("XBTUSD")).toBeInTheDocument();
    expect(screen.getByText("—")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("tab", { name: /Open Orders/ }));
    await screen.findByText("BTC-USDT");
    expect(screen.getByRole("tab", { name: /Open Orders/ })).toHaveTextContent("Open Orders2");
    expect(screen.getByText("Binance")).toBeInTheDocument();
    expect(screen.getByText("Open")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: /Side/ }));
    await userEvent.click(within(screen.getByRole("menu")).getByRole("button", { name: "SELL" }));
    expect(screen.queryByText("BTC-USDT")).not.toBeInTheDocument();
    expect(screen.getByRole("tab", { name: /Open Orders/ })).toHaveTextContent("2");

    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(fake.calls.some((c) => c.command === "cancel_order")).toBe(true));
    expect(fake.calls.find((c) => c.command === "cancel_order")?.args).toEqual({ platform: "binance", id: "o2" });
    const fetches = () => fake.calls.filter((c) => c.command === "get_orders" && c.args.status === "open" && c.args.platform === "okx").length;
    await waitFor(() => expect(fetches()).toBeGreaterThanOrEqual(2));

    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Cancel failed: order not found");
    expect(screen.getByText("ETHUSDT")).toBeInTheDocument();
  });

  it("keeps rows on a failed reload and shows the error text", async () => {
    let fail = false;
    const fake = new FakeCrest({
      get_orders: () => {
        if (fail) throw new Error("okx HTTP 503");
        return [OPEN[0]];
      },
    });
    mount(fake, { venueId: "okx", venueIds: ["okx"] });
    await userEvent.click(screen.getByRole("tab", { name: /Open Orders/ }));
    await screen.findByText("BTC-USDT");
    expect(fake.calls.at(-1)).toEqual({ command: "get_orders", args: { platform: "okx", status: "open" } });
    fail = true;
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByRole("alert", {}, { timeout: 4000 })).toHaveTextContent("okx HTTP 503");
    expect(screen.getByText("BTC-USDT")).toBeInTheDocument();
  });

  it("shows empty states", async () => {
    mount(new FakeCrest({ get_orders: [] }));
    expect(await screen.findByText("No filled trades yet.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("tab", { name: /Activity/ }));
    expect(screen.getByText("No activity yet. System events (rules, orders, alerts) will show here.")).toBeInTheDocument();
    await act(async () => {});
  });
});
