import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FakeCrest } from "../../test/fakeCrest";
import { RulesScreen } from "./RulesScreen";

const RULES = [
  { id: "p1", name: "Dip buy", type: "price_trigger", active: true, trigger: { asset: "btcusd", condition: "price_below", value: 60000 }, action: { type: "place_order", side: "buy", currency_pair: "btcusd", quantity: 0.001 } },
  { id: "s1", name: "Arb", type: "spread_trigger", active: false, platform: "okx", spread: { pair: "BTC-USDT-SWAP", condition: "spread_pct_above", condition_value: 0.2, poll_seconds: 5, cooldown_seconds: 0, alert_only: true } },
  { id: "s2", name: "Arb2", type: "spread_trigger", active: true, spread: { pair: "ETH-USDT-SWAP", condition: "ask_lt_bid" }, orders: [] },
  { id: "k1", name: "TP", type: "pnl_trigger", active: true, one_shot: true, pnl_trigger: { condition: "roi_above", value: 1 } },
  { id: "k2", name: "SL", type: "pnl_trigger", active: true, pnl_trigger: { condition: "roi_below", value: -5 } },
  { id: "k3", name: "Flat", type: "pnl_trigger", active: true, pnl_trigger: { condition: "roi_above", value: 0 } },
  { id: "x1", name: "Odd", type: "mystery", active: true },
];

function mount(answers: Record<string, unknown>) {
  const fake = new FakeCrest({ list_rules: RULES, toggle_rule: null, delete_rule: null, update_rule: null, ...answers });
  window.__CREST__ = fake;
  render(<RulesScreen />);
  return fake;
}
const card = (name: string) => screen.getByRole("listitem", { name });

describe("rules screen", () => {
  it("says there are no rules when the store holds none it can show", async () => {
    for (const list of [[], [{ id: "x", name: "Odd", type: "mystery", active: true }], null]) {
      const fake = mount({ list_rules: list });
      await waitFor(() => expect(fake.calls.length).toBe(1));
      expect(await screen.findByText("No rules yet.")).toBeInTheDocument();
      expect(screen.queryByText("Price Triggers")).toBeNull();
      document.body.innerHTML = "";
    }
  });

  it("groups the rules and summarises each, with defaults only for absent values", async () => {
    mount({});
    await screen.findByText("Dip buy");
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual(["Price Triggers", "Spread / Arbitrage", "Perp PnL"]);
    expect(screen.queryByText("Odd")).toBeNull();
    expect(card("Dip buy")).toHaveTextContent("When BTCUSD ≤ $60,000");
    expect(card("Dip buy")).toHaveTextContent("Then BUY 0.001 BTCUSD");
    expect(within(card("Dip buy")).getByTitle("Target exchange")).toHaveTextContent("Default (first enabled)");
    expect(card("Arb")).toHaveTextContent("Every 5s · alert only (no trade) · 0s cooldown");
    expect(within(card("Arb")).getByTitle("Target exchange")).toHaveTextContent("OKX");
    expect(card("Arb")).toHaveClass("is-inactive");
    expect(card("Arb2")).toHaveTextContent("Every 10s · 0 order(s) simultaneous · 60s cooldown");
    expect(card("TP")).toHaveTextContent("ROI rises to +1%");
    expect(card("TP")).toHaveTextContent("One-shot");
    expect(within(card("TP")).getByTitle("Target exchange")).toHaveTextContent("All perps (OKX, Crypto.com)");
    expect(card("SL")).toHaveTextContent("ROI falls to -5%");
    expect(card("Flat")).toHaveTextContent("ROI rises to 0%");
  });

  it("toggles and reloads, and deletes only on a second click of the same rule", async () => {
    const fake = mount({});
    await screen.findByText("Dip buy");
    await userEvent.click(within(card("Arb")).getByRole("switch"));
    await waitFor(() => expect(fake.calls.filter((c) => c.command === "list_rules")).toHaveLength(2));
    expect(fake.calls.find((c) => c.command === "toggle_rule")?.args).toEqual({ id: "s1", active: true });

    await userEvent.click(within(card("Dip buy")).getByRole("button", { name: "Delete rule" }));
    await userEvent.click(within(card("Arb")).getByRole("button", { name: "Delete rule" }));
    expect(within(card("Dip buy")).getByRole("button", { name: "Delete rule" })).toBeInTheDocument();
    expect(fake.calls.some((c) => c.command === "delete_rule")).toBe(false);
    await userEvent.click(within(card("Arb")).getByRole("button", { name: "Click again to confirm delete" }));
    await waitFor(() => expect(fake.calls.find((c) => c.command === "delete_rule")?.args).toEqual({ id: "s1" }));
  });

  it("keeps the list when a reload fails and only logs a failed delete", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = false;
    const fake = mount({
      list_rules: () => {
        if (fail) throw "rules.json: unreadable";
        return RULES;
      },
      delete_rule: () => {
        throw "store failed";
      },
    });
    await screen.findByText("Dip buy");
    fail = true;
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(fake.calls.filter((c) => c.command === "list_rules")).toHaveLength(2));
    expect(screen.getByText("Dip buy")).toBeInTheDocument();
    const del = () => within(card("Dip buy")).getByRole("button", { name: /delete/i });
    await userEvent.click(del());
    await userEvent.click(del());
    await waitFor(() => expect(err).toHaveBeenCalledWith("delete_rule failed", "store failed"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("stores a duplicate only on Save changes and leaves the original as it was", async () => {
    const fake = mount({});
    await screen.findByText("Dip buy");
    await userEvent.click(within(card("Dip buy")).getByRole("button", { name: "Duplicate rule" }));
    const dialog = screen.getByRole("dialog", { name: "Edit rule" });
    expect(within(dialog).getByRole("heading")).toHaveTextContent("Edit rule");
    expect(fake.calls.some((c) => c.command === "update_rule")).toBe(false);
    await userEvent.click(within(dialog).getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const saved = fake.calls.find((c) => c.command === "update_rule")?.args.rule as Record<string, unknown>;
    expect(saved).toMatchObject({ name: "Dip buy (copy)", active: false, trigger: { value: 60000 } });
    expect(saved.id).not.toBe("p1");
    expect(RULES[0].name).toBe("Dip buy");
  });
});

describe("rule editor", () => {
  const open = async (answers: Record<string, unknown> = {}) => {
    const fake = mount(answers);
    await screen.findByText("Dip buy");
    await userEvent.click(screen.getByRole("button", { name: "Create New Rule" }));
    return { fake, dialog: screen.getByRole("dialog", { name: "Edit rule" }) };
  };

  it("saves a typed price rule as numbers, without an empty venue", async () => {
    const { fake, dialog } = await open();
    expect(within(dialog).getByRole("switch", { name: "Active" })).not.toBeChecked();
    await userEvent.type(within(dialog).getByLabelText("Name"), "Dip");
    await userEvent.type(within(dialog).getByLabelText("Price ($)"), "60000");
    await userEvent.type(within(dialog).getByLabelText("Quantity"), "0.001");
    await userEvent.click(within(dialog).getByRole("button", { name: "Create rule" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const saved = fake.calls.find((c) => c.command === "update_rule")?.args.rule as Record<string, unknown>;
    expect(saved).toMatchObject({ name: "Dip", type: "price_trigger", active: false, trigger: { value: 60000 }, action: { quantity: 0.001, quantity_mode: "fixed" } });
    expect("platform" in saved).toBe(false);
    expect(fake.calls.filter((c) => c.command === "list_rules")).toHaveLength(2);
  });

  it("refuses an empty quantity before the core sees it, and shows the core's refusal with the form kept", async () => {
    const { fake, dialog } = await open({
      update_rule: () => {
        throw "invalid args `rule` for command `update_rule`: poll_seconds must be a whole number";
      },
    });
    await userEvent.type(within(dialog).getByLabelText("Price ($)"), "60000");
    await userEvent.click(within(dialog).getByRole("button", { name: "Create rule" }));
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Order: enter a quantity above 0.");
    expect(fake.calls.some((c) => c.command === "update_rule")).toBe(false);

    await userEvent.type(within(dialog).getByLabelText("Quantity"), "1");
    await userEvent.click(within(dialog).getByRole("button", { name: "Create rule" }));
    expect(await within(dialog).findByText(/poll_seconds must be a whole number/)).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Create rule" })).toBeEnabled();
    expect(within(dialog).getByLabelText("Quantity")).toHaveValue(1);
  });

  it("switches type keeping the name and venue, and a profit-and-loss rule turns one-shot on", async () => {
    const { dialog } = await open();
    await userEvent.type(within(dialog).getByLabelText("Name"), "Mine");
    await userEvent.selectOptions(within(dialog).getByLabelText("Platform"), "okx");
    await userEvent.selectOptions(within(dialog).getByLabelText("Rule type"), "spread_trigger");
    expect(within(dialog).getByLabelText("Name")).toHaveValue("Mine");
    expect(within(dialog).getByLabelText("Platform")).toHaveValue("okx");
    expect(within(dialog).getByText("No orders — add a leg, or enable “Alert only”.")).toBeInTheDocument();
    await userEvent.selectOptions(within(dialog).getByLabelText("Rule type"), "pnl_trigger");
    expect(within(dialog).getByRole("switch", { name: "One-shot" })).toBeChecked();
    expect(within(dialog).getByText("All perps across OKX & Crypto.com")).toBeInTheDocument();
  });

  it("closes without saving on Escape", async () => {
    const { fake } = await open();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.calls.some((c) => c.command === "update_rule")).toBe(false);
  });
});
