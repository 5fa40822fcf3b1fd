import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FakeCrest } from "../test/fakeCrest";
import { ArbBuilder } from "./ArbBuilder";
import { NewsBuilder } from "./NewsBuilder";
import { RebalanceBuilder, windowMinutes } from "./RebalanceBuilder";
import { StealthBuilder } from "./StealthBuilder";
import type { BuilderProps } from "./frame";

const KEYS = {
  okx_api_key: true, okx_secret_key: true, okx_passphrase: true,
  cryptocom_api_key: true, cryptocom_secret_key: true,
  coinbase_api_key: true, coinbase_private_key: true,
  kraken_api_key: true, kraken_private_key: true,
  binance_api_key: true, // secret missing: never offered
};

function mount(Builder: (p: BuilderProps) => React.JSX.Element, answers: Record<string, unknown> = {}, hold: string[] = []) {
  const fake = new FakeCrest({ get_settings: { dry_run: false, exchanges_enabled: { kraken: false } }, update_rule: null, list_templates: [{ id: "tpl_1", name: "Core" }], ...answers }, hold);
  window.__CREST__ = fake;
  const done = vi.fn();
  const cancel = vi.fn();
  render(<Builder keyStatus={KEYS} done={done} cancel={cancel} />);
  const saved = () => fake.calls.filter((c) => c.command === "update_rule").map((c) => c.args.rule as Record<string, unknown>);
  return { fake, done, cancel, saved };
}
const click = (name: string | RegExp) => userEvent.click(screen.getByRole("button", { name }));

describe("arbitrage builder", () => {
  it("makes one alert per direction between the chosen perp venues, with each venue's symbol", async () => {
    const { done, saved } = mount(ArbBuilder);
    await waitFor(() => expect(screen.getByRole("button", { name: "Perpetuals" })).toBeInTheDocument());
    await click("Perpetuals");
    expect(screen.queryByRole("button", { name: /Coinbase/ })).toBeNull();
    await click(/OKX/);
    await click(/Crypto\.com/);
    await click("Continue (2)");
    await click("BTC / USDT · PERP");
    await click("≥0.25%");
    await click("Continue");
    await click("Review");
    expect(screen.getByText("2 (every direction across 2 venues)")).toBeInTheDocument();
    await click("Create 2 alerts");
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(saved().map((r) => [r.platform, (r.spread as Record<string, unknown>).pair, (r.spread as Record<string, unknown>).pair_b])).toEqual([
      ["okx", "BTC-USDT-SWAP", "BTCUSD-PERP"],
      ["cryptocom", "BTCUSD-PERP", "BTC-USDT-SWAP"],
    ]);
    expect(saved()[0]).toMatchObject({ type: "spread_trigger", active: true, one_shot: false, orders: [], spread: { alert_only: true, condition: "cross_pair_arb", condition_value: 0.25, poll_seconds: 10, cooldown_seconds: 60 } });
    expect(saved()[0].name).toBe("Arb: OKX bid > Crypto.com ask (BTC / USDT · PERP, ≥0.25%)");
    expect(done).toHaveBeenCalledWith("✓ Created 2 arb alerts — BTC / USDT · PERP across OKX, Crypto.com, firing at ≥0.25% margin (60s cooldown).");
  });

  it("sizes both legs in USD for execution across three spot venues, and refuses a zero margin", async () => {
    const { done, saved } = mount(ArbBuilder);
    await click("Spot");
    for (const v of [/OKX/, /Coinbase/, /Crypto\.com/]) await click(v);
    await click("Continue (3)");
    await click("ETH / USD");
    await userEvent.clear(screen.getByLabelText("Minimum arb margin"));
    expect(screen.getByRole("button", { name: "Continue" })).toBeDisabled();
    await userEvent.type(screen.getByLabelText("Minimum arb margin"), "0.3");
    await click("Continue");
    await click("Execute the trade");
    expect(screen.getByRole("button", { name: "Review" })).toBeDisabled();
    await userEvent.type(screen.getByPlaceholderText("amount"), "50");
    await click("USD");
    await click("Review");
    await click("Create 6 rules");
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(saved()).toHaveLength(6);
    expect(saved()[0].orders).toEqual([
      { type: "place_order", side: "sell", platform: "okx", currency_pair: "ETH-USDT", order_type: "market", quantity_mode: "fixed_usd", budget_value: 50 },
      { type: "place_order", side: "buy", platform: "coinbase", currency_pair: "ETH-USD", order_type: "market", quantity_mode: "fixed_usd", budget_value: 50 },
    ]);
    expect(saved()[0].name).toContain("≥0.3%");
    expect(done.mock.calls[0][0]).toMatch(/Fires 50 USD per leg .* LIVE\.$/);
  });
});

describe("stealth order builder", () => {
  it("arms one one-shot limit order held locally, with the side's default direction", async () => {
    const { done, saved } = mount(StealthBuilder);
    await click("Sell");
    await click("Spot");
    await click("Continue");
    await click(/OKX/);
    await click("BTC / USD");
    expect(screen.getByRole("button", { name: "falls to ≤" })).toHaveAttribute("aria-pressed", "true");
    await userEvent.type(screen.getByPlaceholderText("stop $"), "58000");
    await click("Continue");
    await userEvent.type(screen.getByPlaceholderText("limit $"), "57900");
    await userEvent.type(screen.getByPlaceholderText("amount"), "0.01");
    await click("Review");
    expect(screen.getByText("Limit sell @ $57900 · 0.01 BTC")).toBeInTheDocument();
    await click("Arm stealth order");
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(saved()[0]).toMatchObject({
      id: expect.stringMatching(/^rule_[0-9a-z]+$/),
      name: "Stealth SELL BTC / USD @ 57900 when ≤ 58000",
      type: "price_trigger",
      active: true,
      one_shot: true,
      platform: "okx",
      trigger: { asset: "BTC-USDT", condition: "price_below", value: 58000 },
      action: { type: "place_order", side: "sell", currency_pair: "BTC-USDT", order_type: "limit", price: 57900, quantity_mode: "fixed", quantity: 0.01 },
    });
    expect(done).toHaveBeenCalledWith("✓ Stealth sell order armed on OKX: when BTC / USD ≤ $58000, submit a limit sell of 0.01 @ $57900. Nothing rests on the book until then.");
  });

  it("shows a refused save on the review step and keeps it open", async () => {
    const { done } = mount(StealthBuilder, { update_rule: () => { throw "invalid args `rule` for command `update_rule`"; } });
    await click("Buy");
    await click("Perpetuals");
    await click("Continue");
    await click(/Crypto\.com/);
    await click("BTC / USDT · PERP");
    await userEvent.type(screen.getByPlaceholderText("stop $"), "70000");
    await click("Continue");
    await click("Market");
    await userEvent.type(screen.getByPlaceholderText("amount"), "1");
    await click("Review");
    await click("Arm stealth order");
    expect(await screen.findByRole("alert")).toHaveTextContent("invalid args `rule` for command `update_rule`");
    expect(screen.getByRole("button", { name: "Arm stealth order" })).toBeEnabled();
    expect(done).not.toHaveBeenCalled();
  });
});

describe("trade the news builder", () => {
  it("attaches a typed event's alert to every chosen venue, one-shot, without a suffix", async () => {
    const { done, saved } = mount(NewsBuilder);
    await userEvent.type(screen.getByPlaceholderText("or type an event…"), "ECB decision");
    await click("Continue");
    await click("cut");
    await click("Continue");
    await click("Alert me");
    await click("Continue");
    await click(/Coinbase/);
    await click(/OKX/);
    await click("Review");
    await click("Arm news alert");
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(saved().map((r) => [r.platform, r.name, r.one_shot, r.action])).toEqual([
      ["coinbase", "News alert: ECB decision = cut (Coinbase)", true, { type: "notify" }],
      ["okx", "News alert: ECB decision = cut (OKX)", true, { type: "notify" }],
    ]);
    expect(saved()[0].event).toEqual({ name: "ECB decision", condition_value: "cut" });
    expect(done).toHaveBeenCalledWith('✓ News alert armed: notify when "ECB decision" = "cut".');
  });

  it("rebalances to a template with no venue, and dry run stays on when the settings cannot be read", async () => {
    const { done, saved } = mount(NewsBuilder, { get_settings: () => { throw "settings unreadable"; } });
    await click("CPI release");
    await click("Continue");
    await userEvent.type(screen.getByPlaceholderText("or type…"), "hold");
    expect(screen.getByRole("button", { name: "hold" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByPlaceholderText("or type…")).toHaveValue("");
    await click("Continue");
    await click("Portfolio Rebalance");
    await click("Continue");
    await click(/Core/);
    await click("Review");
    expect(screen.queryByText("Venue")).toBeNull();
    await click("Arm auto-rebalance");
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(saved()[0]).toMatchObject({ name: "News rebalance → Core: CPI release = hold", one_shot: true, action: { type: "rebalance", template_id: "tpl_1" } });
    expect("platform" in saved()[0]).toBe(false);
    expect(done.mock.calls[0][0]).toMatch(/ Dry run is ON\.$/);
  });
});

describe("event rebalance builder", () => {
  it("turns a local window into UTC and whole minutes, and repeats when asked", async () => {
    expect(windowMinutes("2026-03-19T14:00", "2026-03-19T14:01")).toBe(1);
    expect(windowMinutes("2026-03-19T14:00", "2026-03-19T16:30")).toBe(150);
    const { done, saved } = mount(RebalanceBuilder);
    await click("FOMC rate decision");
    await click("Continue");
    await click("hike");
    await click("Continue");
    await click(/Core/);
    await click("Continue");
    await click("Only within a time window");
    const [start, stop] = document.querySelectorAll<HTMLInputElement>('input[type="datetime-local"]');
    await userEvent.type(start, "2026-03-19T14:00");
    await userEvent.type(stop, "2026-03-19T14:00");
    expect(screen.getByRole("button", { name: "Review" })).toBeDisabled();
    await userEvent.clear(stop);
    await userEvent.type(stop, "2026-03-19T16:30");
    await click("Every time this event occurs");
    await click("Review");
    await click("Arm auto-rebalance");
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(saved()[0]).toMatchObject({
      one_shot: false,
      event: { name: "FOMC rate decision", condition_value: "hike", window_start: new Date("2026-03-19T14:00").toISOString(), window_duration_minutes: 150 },
      action: { type: "rebalance", template_id: "tpl_1" },
    });
  });

  it("keeps Continue disabled without templates", async () => {
    mount(RebalanceBuilder, { list_templates: [] });
    await click("CPI release");
    await click("Continue");
    await click("cut");
    await click("Continue");
    expect(await screen.findByText(/No portfolio templates yet/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Continue" })).toBeDisabled();
  });
});
