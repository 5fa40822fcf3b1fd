import { describe, expect, it } from "vitest";
import { convertForSave, duplicate, newRule, retype, saveProblem, type Rule } from "./model";

const rule = (extra: Record<string, unknown>): Rule => ({ id: "r1", name: "n", type: "price_trigger", active: true, ...extra });

describe("rule conversion before saving", () => {
  it("turns typed texts into the stored numbers and drops what is empty", () => {
    const spread = convertForSave(
      rule({
        type: "spread_trigger",
        platform: "",
        spread: { pair: "BTC-USDT-SWAP", condition: "spread_pct_above", condition_value: "", pair_b: "", platform_b: "", poll_seconds: "", cooldown_seconds: "" },
        orders: [{ type: "place_order", side: "buy", currency_pair: "x", order_type: "market", quantity: "" }, { quantity: "0.5", price: "" }],
      }),
    );
    expect(spread.spread).toEqual({ pair: "BTC-USDT-SWAP", condition: "spread_pct_above", condition_value: null, poll_seconds: 10, cooldown_seconds: 60 });
    expect(spread.orders).toEqual([{ type: "place_order", side: "buy", currency_pair: "x", order_type: "market" }, { quantity: 0.5 }]);
    expect("platform" in spread).toBe(false);

    const price = convertForSave(rule({ platform: "okx", trigger: { asset: "btcusd", condition: "change_pct_up", value: "5" }, action: { quantity: "1", budget_value: "" } }));
    expect(price.trigger).toEqual({ asset: "btcusd", condition: "change_pct_up", value: 5 });
    expect(price.action).toEqual({ quantity: 1 });
    expect(price.platform).toBe("okx");
    const baseline = convertForSave(rule({ trigger: { value: "5", baseline_price: "61000.5" } }));
    expect((baseline.trigger as Record<string, unknown>).baseline_price).toBe(61000.5);

    const pnl = convertForSave(rule({ type: "pnl_trigger", pnl_trigger: { condition: "roi_below", value: "-5", scope: "", poll_seconds: "" } }));
    expect(pnl.pnl_trigger).toEqual({ condition: "roi_below", value: -5, scope: "all_perps", poll_seconds: 5 });
    const event = convertForSave(rule({ type: "event_trigger", event: { name: "CPI", window_start: "", window_duration_minutes: "" }, price_guard: null }));
    expect(event.event).toEqual({ name: "CPI", window_start: "", window_duration_minutes: null });
    expect(event.price_guard).toBeNull();
  });

  it("refuses an order rule whose required numbers are missing or not positive", () => {
    const order = (a: Record<string, unknown>) => ({ type: "place_order", side: "buy", currency_pair: "btcusd", order_type: "market", quantity_mode: "fixed", ...a });
    const cases: Array<[string, Rule, string | null]> = [
      ["empty price", rule({ trigger: { condition: "price_below", value: "" }, action: order({ quantity: "1" }) }), "Enter a price above 0."],
      ["zero percent", rule({ trigger: { condition: "change_pct_up", value: "0" }, action: order({ quantity: "1" }) }), "Enter a percent above 0."],
      ["empty quantity", rule({ trigger: { value: "60000" }, action: order({ quantity: "" }) }), "Order: enter a quantity above 0."],
      ["negative usd", rule({ trigger: { value: "60000" }, action: order({ quantity_mode: "fixed_usd", budget_value: "-5" }) }), "Order: enter an amount above 0."],
      ["limit without price", rule({ trigger: { value: "60000" }, action: order({ quantity: "1", order_type: "limit", price: "" }) }), "Order: enter a limit price above 0."],
      ["notify only", rule({ trigger: { value: "60000" }, action: { type: "notify" } }), null],
      ["complete order", rule({ trigger: { value: "60000" }, action: order({ quantity: "0.001" }) }), null],
      ["scheduled log", rule({ type: "schedule_trigger", action: { type: "log_balances" } }), null],
      ["scheduled order", rule({ type: "schedule_trigger", action: order({ quantity: "0" }) }), "Order: enter a quantity above 0."],
      ["spread leg", rule({ type: "spread_trigger", spread: { alert_only: false }, orders: [order({ quantity: "1" }), order({ quantity: "" })] }), "Leg 2: enter a quantity above 0."],
      ["spread alert keeps legs", rule({ type: "spread_trigger", spread: { alert_only: true }, orders: [order({ quantity: "" })] }), null],
      ["guard price", rule({ type: "event_trigger", price_guard: { value: "" }, action: order({ quantity: "1" }) }), "Enter a guard price above 0."],
      ["event rebalance", rule({ type: "event_trigger", action: { type: "rebalance", template_id: "t" } }), null],
      ["pnl of 0%", rule({ type: "pnl_trigger", pnl_trigger: { value: "0" } }), "Enter an ROI threshold other than 0."],
      ["pnl empty", rule({ type: "pnl_trigger", pnl_trigger: { value: "" } }), "Enter an ROI threshold other than 0."],
      ["pnl stop-loss", rule({ type: "pnl_trigger", pnl_trigger: { value: "-5" } }), null],
    ];
    for (const [what, r, expected] of cases) expect(saveProblem(r), what).toBe(expected);
  });
});

describe("rule templates and copies", () => {
  it("creates rules inactive, profit-and-loss rules one-shot, and a type change keeps who and where", () => {
    const r = newRule();
    expect(r).toMatchObject({ type: "price_trigger", active: false, one_shot: false, trigger: { asset: "btcusd", condition: "price_below", value: "" } });
    const named = { ...r, name: "Dip", platform: "okx", active: true };
    const spread = retype(named, "spread_trigger");
    expect(spread).toMatchObject({ id: r.id, name: "Dip", platform: "okx", active: true, one_shot: false, orders: [] });
    expect(spread.trigger).toBeUndefined();
    expect(spread.action).toBeUndefined();
    expect(retype(named, "pnl_trigger").one_shot).toBe(true);
  });

  it("copies a rule under a fresh id with its firing history dropped, the original untouched", () => {
    const original = rule({ id: "rule_1700000000000", name: "Dip", triggeredAt: 5, lastTriggerPrice: 1, lastSpreadLog: 2, trigger: { value: 1 } });
    const copy = duplicate(original);
    expect(copy.id).toMatch(/^rule_[0-9a-z]+$/);
    expect(copy.id).not.toBe(original.id);
    expect(copy).toMatchObject({ name: "Dip (copy)", active: false });
    for (const k of ["triggeredAt", "lastTriggerPrice", "lastSpreadLog"]) expect(k in copy).toBe(false);
    (copy.trigger as Record<string, unknown>).value = 9;
    expect(original).toMatchObject({ name: "Dip", triggeredAt: 5, trigger: { value: 1 } });
    expect(duplicate(rule({ id: "" })).id).toMatch(/^rule_/);
  });
});
