// The stored rule format as the editor and the Rules screen hold it, the new-rule templates, the conversion
// of typed values before saving, and the checks that keep an order rule from firing on an empty field.
export type Json = Record<string, unknown>;
export type Rule = Json & { id: string; name: string; type: string; active: boolean };

export const RULE_TYPES: Array<[string, string]> = [
  ["price_trigger", "Price trigger"],
  ["schedule_trigger", "Scheduled"],
  ["spread_trigger", "Spread / Arbitrage"],
  ["event_trigger", "Event trigger"],
  ["pnl_trigger", "Perp PnL (close all)"],
];
export const PRICE_CONDITIONS: Array<[string, string]> = [
  ["price_above", "Price ≥ (above)"],
  ["price_below", "Price ≤ (below)"],
  ["change_pct_up", "Rises % from baseline"],
  ["change_pct_down", "Drops % from baseline"],
  ["change_pct_any", "Moves ±% from baseline"],
];
export const SPREAD_CONDITIONS: Array<[string, string]> = [
  ["ask_lt_bid", "Inverted (ask < bid)"],
  ["spread_pct_below", "Spread narrows below %"],
  ["spread_pct_above", "Spread widens above %"],
  ["cross_pair_arb", "Cross-pair arb (bid > ask by %)"],
];
export const SCHEDULE_ACTIONS: Array<[string, string]> = [
  ["place_order", "Place order"],
  ["log_balances", "Log balances"],
  ["cancel_all_open", "Cancel open orders"],
];
export const ORDER_ACTIONS: Array<[string, string]> = [
  ["place_order", "Place order"],
  ["notify", "Notify only (no trade)"],
];
export const QUANTITY_MODES: Array<[string, string]> = [
  ["fixed", "Fixed quantity"],
  ["fixed_usd", "Fixed $ amount"],
  ["balance_pct_usd", "% of USD balance"],
  ["balance_pct_asset", "% of asset balance"],
];
export const SIDES: Array<[string, string]> = [
  ["buy", "Buy"],
  ["sell", "Sell"],
];
export const ORDER_TYPES: Array<[string, string]> = [
  ["market", "Market"],
  ["limit", "Limit"],
];
export const GUARD_CONDITIONS: Array<[string, string]> = [
  ["price_above", "Price above"],
  ["price_below", "Price below"],
];
export const PNL_CONDITIONS: Array<[string, string]> = [
  ["roi_above", "ROI rises to (take-profit)"],
  ["roi_below", "ROI falls to (stop-loss)"],
];

export const isPercentCondition = (c: unknown) => c === "change_pct_up" || c === "change_pct_down" || c === "change_pct_any";

export const defaultAction = (): Json => ({
  type: "place_order",
  side: "buy",
  currency_pair: "btcusd",
  order_type: "market",
  quantity: "",
  quantity_mode: "fixed",
});
export const newLeg = (): Json => ({ type: "place_order", side: "buy", currency_pair: "", order_type: "market", quantity: "" });

function newId(): string {
  const c = globalThis.crypto;
  return typeof c?.randomUUID === "function" ? c.randomUUID() : `rule_${Date.now()}`;
}

const typeParts = (type: string): Json => {
  switch (type) {
    case "schedule_trigger":
      return { schedule: { cron: "", description: "" }, action: defaultAction() };
    case "spread_trigger":
      return {
        spread: { pair: "btcusd", condition: "ask_lt_bid", condition_value: "", alert_only: false, poll_seconds: 10, cooldown_seconds: 60 },
        orders: [],
      };
    case "event_trigger":
      return { event: { name: "", condition_value: "" }, action: defaultAction() };
    case "pnl_trigger":
      return { pnl_trigger: { condition: "roi_above", value: "", scope: "all_perps", poll_seconds: 5 } };
    default:
      return { trigger: { asset: "btcusd", condition: "price_below", value: "" }, action: defaultAction() };
  }
};

export function newRule(type = "price_trigger"): Rule {
  return {
    id: newId(),
    name: "",
    type,
    active: false,
    one_shot: type === "pnl_trigger",
    platform: "",
    createdAt: String(Date.now()),
    ...typeParts(type),
  };
}

// A type change keeps who and where the rule is, and drops the old type's trigger and action.
export function retype(rule: Rule, type: string): Rule {
  const fresh = newRule(type);
  return {
    ...fresh,
    id: rule.id,
    name: rule.name,
    active: rule.active,
    platform: rule.platform,
    createdAt: rule.createdAt,
    one_shot: type === "pnl_trigger" ? true : rule.one_shot,
  };
}

const base36Tail = (n: number) =>
  Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export function duplicate(rule: Rule): Rule {
  const copy = structuredClone(rule) as Rule;
  const prefix = (rule.id ?? "").split("_")[0] || "rule";
  copy.id = `${prefix}_${Date.now().toString(36)}${base36Tail(4)}`;
  copy.name = `${rule.name} (copy)`;
  copy.active = false;
  copy.createdAt = String(Date.now());
  delete copy.triggeredAt;
  delete copy.lastTriggerPrice;
  delete copy.lastSpreadLog;
  return copy;
}

// "Number of" a held value: absent, null or empty text gives null.
export function numberOf(v: unknown): number | null {
  if (v === undefined || v === null || v === "") return null;
  return Number(v);
}

const obj = (v: unknown): Json | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Json) : null);

function convertAction(a: Json) {
  for (const k of ["quantity", "budget_value", "price"]) {
    const n = numberOf(a[k]);
    if (n === null) delete a[k];
    else a[k] = n;
  }
}

export function convertForSave(rule: Rule): Rule {
  const r = structuredClone(rule) as Rule;
  const trigger = obj(r.trigger);
  if (trigger) {
    trigger.value = numberOf(trigger.value) ?? 0;
    if ("baseline_price" in trigger) trigger.baseline_price = trigger.baseline_price === "" ? null : numberOf(trigger.baseline_price);
  }
  const spread = obj(r.spread);
  if (spread) {
    spread.condition_value = numberOf(spread.condition_value);
    spread.poll_seconds = numberOf(spread.poll_seconds) ?? 10;
    spread.cooldown_seconds = numberOf(spread.cooldown_seconds) ?? 60;
    if (spread.pair_b === "") delete spread.pair_b;
    if (spread.platform_b === "") delete spread.platform_b;
  }
  const action = obj(r.action);
  if (action) convertAction(action);
  if (Array.isArray(r.orders)) r.orders.forEach((o) => obj(o) && convertAction(o as Json));
  const event = obj(r.event);
  if (event && "window_duration_minutes" in event) event.window_duration_minutes = numberOf(event.window_duration_minutes);
  const guard = obj(r.price_guard);
  if (guard) guard.value = numberOf(guard.value) ?? 0;
  const pnl = obj(r.pnl_trigger);
  if (pnl) {
    pnl.value = numberOf(pnl.value) ?? 0;
    pnl.poll_seconds = numberOf(pnl.poll_seconds) ?? 5;
    if (pnl.scope === "" || pnl.scope === undefined) pnl.scope = "all_perps";
  }
  if (r.platform === "" || r.platform === undefined) delete r.platform;
  return r;
}

const positive = (v: unknown) => {
  const n = numberOf(v);
  return n !== null && Number.isFinite(n) && n > 0;
};

function orderProblem(a: Json, where: string, compact: boolean): string | null {
  if ((a.type ?? "place_order") !== "place_order") return null;
  const mode = compact ? "fixed" : ((a.quantity_mode as string) ?? "fixed");
  if (mode === "fixed" || compact) {
    if (!positive(a.quantity)) return `${where}: enter a quantity above 0.`;
  } else if (!positive(a.budget_value)) {
    return `${where}: enter ${mode === "fixed_usd" ? "an amount" : "a percent"} above 0.`;
  }
  if (a.order_type === "limit" && !positive(a.price)) return `${where}: enter a limit price above 0.`;
  return null;
}

// An empty or non-positive number in an order rule would be stored as 0 and could fire at once (or close
// every perp position at 0%): such a rule is refused before it reaches the core.
export function saveProblem(rule: Rule): string | null {
  switch (rule.type) {
    case "price_trigger": {
      const t = obj(rule.trigger) ?? {};
      if (!positive(t.value)) return isPercentCondition(t.condition) ? "Enter a percent above 0." : "Enter a price above 0.";
      const a = obj(rule.action);
      return a ? orderProblem(a, "Order", false) : null;
    }
    case "schedule_trigger": {
      const a = obj(rule.action);
      // The scheduled form has no quantity mode or limit price: only the quantity is required.
      if (a && (a.type ?? "place_order") === "place_order" && !positive(a.quantity)) return "Order: enter a quantity above 0.";
      return null;
    }
    case "event_trigger": {
      const g = obj(rule.price_guard);
      if (g && !positive(g.value)) return "Enter a guard price above 0.";
      const a = obj(rule.action);
      return a ? orderProblem(a, "Order", false) : null;
    }
    case "spread_trigger": {
      const s = obj(rule.spread) ?? {};
      if (s.alert_only === true || !Array.isArray(rule.orders)) return null;
      for (let i = 0; i < rule.orders.length; i++) {
        const p = orderProblem((obj(rule.orders[i]) ?? {}) as Json, `Leg ${i + 1}`, true);
        if (p) return p;
      }
      return null;
    }
    case "pnl_trigger": {
      const p = obj(rule.pnl_trigger) ?? {};
      const n = numberOf(p.value);
      if (n === null || !Number.isFinite(n) || n === 0) return "Enter an ROI threshold other than 0.";
      return null;
    }
    default:
      return null;
  }
}
