import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, invoke } from "../../bridge";
import { VENUES } from "../../lib/venues";
import { ErrorBox } from "../../components/ErrorBox";
import { Switch } from "../../components/Switch";
import {
  convertForSave,
  GUARD_CONDITIONS,
  isPercentCondition,
  newLeg,
  ORDER_ACTIONS,
  ORDER_TYPES,
  PNL_CONDITIONS,
  PRICE_CONDITIONS,
  QUANTITY_MODES,
  retype,
  RULE_TYPES,
  saveProblem,
  SCHEDULE_ACTIONS,
  SIDES,
  SPREAD_CONDITIONS,
  type Json,
  type Rule,
} from "./model";

type Options = Array<[string, string]>;
const VENUE_OPTIONS: Options = [["", "Default (first enabled)"], ...VENUES.map((v): [string, string] => [v.id, v.label])];

const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));

function Field({ label, hint, children }: { label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      {children}
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
}

function Select({ label, value, options, onChange }: { label: string; value: unknown; options: Options; onChange: (v: string) => void }) {
  return (
    <Field label={label}>
      <select value={text(value)} onChange={(e) => onChange(e.target.value)}>
        {options.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
    </Field>
  );
}

function Input(props: { label: string; value: unknown; onChange: (v: string) => void; number?: boolean; min?: number; placeholder?: string; hint?: ReactNode; mono?: boolean }) {
  return (
    <Field label={props.label} hint={props.hint}>
      <input
        type={props.number ? "number" : "text"}
        step={props.number ? "any" : undefined}
        min={props.min}
        className={props.mono ? "mono" : undefined}
        placeholder={props.placeholder}
        value={text(props.value)}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </Field>
  );
}

// The order fields of an action: full for price and event rules, compact for spread legs.
function ActionForm({ action, set, compact, withType }: { action: Json | undefined; set: (a: Json) => void; compact?: boolean; withType?: boolean }) {
  const a = action ?? {};
  // Changing a field of a rule without an action first creates one.
  const put = (k: string, v: unknown) => set({ ...(action ?? { type: "place_order" }), [k]: v });
  const type = (a.type as string) ?? "place_order";
  const mode = (a.quantity_mode as string) ?? "fixed";
  return (
    <div className="grid2">
      {withType && <Select label="Action" value={type} options={ORDER_ACTIONS} onChange={(v) => put("type", v)} />}
      {type !== "notify" && (
        <>
          <Select label="Side" value={a.side ?? "buy"} options={SIDES} onChange={(v) => put("side", v)} />
          <Select label="Order type" value={a.order_type ?? "market"} options={ORDER_TYPES} onChange={(v) => put("order_type", v)} />
          <Input label="Pair" placeholder="btcusd" value={a.currency_pair} onChange={(v) => put("currency_pair", v)} />
          {!compact && <Select label="Quantity mode" value={mode} options={QUANTITY_MODES} onChange={(v) => put("quantity_mode", v)} />}
          {compact || mode === "fixed" ? (
            <Input label="Quantity" number min={0} placeholder="0.001" value={a.quantity} onChange={(v) => put("quantity", v)} />
          ) : (
            <Input label={mode === "fixed_usd" ? "Amount (USD)" : "Percent"} number min={0} value={a.budget_value} onChange={(v) => put("budget_value", v)} />
          )}
          {a.order_type === "limit" && <Input label="Limit price" number min={0} value={a.price} onChange={(v) => put("price", v)} />}
          {!compact && mode === "balance_pct_asset" && (
            <Input label="Asset" placeholder="btc" value={a.budget_asset} onChange={(v) => put("budget_asset", v)} />
          )}
        </>
      )}
    </div>
  );
}

export interface RuleEditorProps {
  rule: Rule;
  isNew: boolean;
  onClose: () => void;
  onSaved: () => void;
  onAskAi: () => void;
}

export function RuleEditor({ rule: initial, isNew, onClose, onSaved, onAskAi }: RuleEditorProps) {
  const [rule, setRule] = useState<Rule>(() => structuredClone(initial));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);

  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    nameRef.current?.focus();
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && closeRef.current();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const set = (k: string, v: unknown) => setRule((r) => ({ ...r, [k]: v }));
  const part = (k: string) => (rule[k] && typeof rule[k] === "object" ? (rule[k] as Json) : {});
  const setPart = (k: string, field: string, v: unknown) => setRule((r) => ({ ...r, [k]: { ...((r[k] as Json) ?? {}), [field]: v } }));

  const save = async () => {
    setError(null);
    const problem = saveProblem(rule);
    if (problem) {
      setError(problem);
      return;
    }
    setSaving(true);
    try {
      await invoke("update_rule", { rule: convertForSave(rule) });
      onSaved();
      onClose();
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  const trigger = part("trigger");
  const spread = part("spread");
  const event = part("event");
  const pnl = part("pnl_trigger");
  const schedule = part("schedule");
  const action = rule.action && typeof rule.action === "object" ? (rule.action as Json) : undefined;
  const orders = Array.isArray(rule.orders) ? (rule.orders as Json[]) : [];
  const guard = rule.price_guard && typeof rule.price_guard === "object" ? (rule.price_guard as Json) : null;
  const setOrders = (list: Json[]) => set("orders", list);

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal rule-editor" role="dialog" aria-modal="true" aria-label="Edit rule">
        <h2>{isNew ? "Create rule" : "Edit rule"}</h2>
        {isNew && (
          <div className="row">
            <Select label="Rule type" value={rule.type} options={RULE_TYPES} onChange={(t) => setRule((r) => retype(r, t))} />
            <button type="button" className="btn-primary" onClick={() => { onClose(); onAskAi(); }}>
              Or ask your AI:
            </button>
          </div>
        )}
        <Field label="Name">
          <input ref={nameRef} type="text" value={text(rule.name)} onChange={(e) => set("name", e.target.value)} />
        </Field>
        <div className="row">
          {rule.type === "pnl_trigger" ? (
            <Field label="Venues">
              <span className="faint">All perps across OKX &amp; Crypto.com</span>
            </Field>
          ) : (
            <Select label="Platform" value={rule.platform ?? ""} options={VENUE_OPTIONS} onChange={(v) => set("platform", v)} />
          )}
          <Switch shownLabel label="Active" on={rule.active === true} onChange={(v) => set("active", v)} />
          <Switch shownLabel label="One-shot" on={rule.one_shot === true} onChange={(v) => set("one_shot", v)} />
        </div>
        <hr />

        {rule.type === "price_trigger" && (
          <>
            <div className="grid2">
              <Input label="Asset" placeholder="btcusd" value={trigger.asset} onChange={(v) => setPart("trigger", "asset", v)} />
              <Select label="Condition" value={trigger.condition} options={PRICE_CONDITIONS} onChange={(v) => setPart("trigger", "condition", v)} />
              <Input
                label={isPercentCondition(trigger.condition) ? "Percent (%)" : "Price ($)"}
                number
                value={trigger.value}
                onChange={(v) => setPart("trigger", "value", v)}
                hint={
                  isPercentCondition(trigger.condition)
                    ? trigger.baseline_price === undefined || trigger.baseline_price === null || trigger.baseline_price === ""
                      ? "No baseline set — it will be captured from the current price on save."
                      : `Baseline: $${Number(trigger.baseline_price).toLocaleString()}`
                    : undefined
                }
              />
            </div>
            <hr />
            <ActionForm action={action} set={(a) => set("action", a)} withType />
          </>
        )}

        {rule.type === "pnl_trigger" && (
          <>
            <div className="grid2">
              <Select label="Condition" value={pnl.condition} options={PNL_CONDITIONS} onChange={(v) => setPart("pnl_trigger", "condition", v)} />
              <Input
                label="ROI threshold (%)"
                number
                value={pnl.value}
                onChange={(v) => setPart("pnl_trigger", "value", v)}
                hint="Return on margin: total unrealized PnL ÷ total margin, across all open perps. e.g. 1 = +1%, -5 = -5%."
              />
              <Input label="Check interval (seconds)" number value={pnl.poll_seconds} onChange={(v) => setPart("pnl_trigger", "poll_seconds", v)} hint="How often to poll positions. Default 5." />
            </div>
            <p className="note">
              When triggered, this closes <strong>every open perp position</strong> on OKX and Crypto.com at once (winners and losers together). Honors the app's dry-run setting.
            </p>
          </>
        )}

        {rule.type === "schedule_trigger" && (
          <div className="grid2">
            <Input label="Description" value={schedule.description} onChange={(v) => setPart("schedule", "description", v)} />
            <Input label="Cron (6-field: sec min hour day month weekday)" mono value={schedule.cron} onChange={(v) => setPart("schedule", "cron", v)} hint="e.g. 0 0 9 * * Mon-Fri" />
            <Select label="Action" value={action?.type ?? "place_order"} options={SCHEDULE_ACTIONS} onChange={(v) => set("action", { ...(action ?? {}), type: v })} />
            {(action?.type ?? "place_order") === "place_order" && (
              <>
                <Select label="Side" value={action?.side ?? "buy"} options={SIDES} onChange={(v) => set("action", { ...(action ?? { type: "place_order" }), side: v })} />
                <Select label="Order type" value={action?.order_type ?? "market"} options={ORDER_TYPES} onChange={(v) => set("action", { ...(action ?? { type: "place_order" }), order_type: v })} />
                <Input label="Pair" placeholder="btcusd" value={action?.currency_pair} onChange={(v) => set("action", { ...(action ?? { type: "place_order" }), currency_pair: v })} />
                <Input label="Quantity" number min={0} value={action?.quantity} onChange={(v) => set("action", { ...(action ?? { type: "place_order" }), quantity: v })} />
              </>
            )}
          </div>
        )}

        {rule.type === "spread_trigger" && (
          <>
            <div className="grid2">
              <Input label="Pair (primary leg)" placeholder="BTC-USDT-SWAP" value={spread.pair} onChange={(v) => setPart("spread", "pair", v)} />
              <Select label="Condition" value={spread.condition} options={SPREAD_CONDITIONS} onChange={(v) => setPart("spread", "condition", v)} />
              {spread.condition === "cross_pair_arb" && (
                <>
                  <Input label="Pair B (platform B leg)" placeholder="BTCUSD-PERP" value={spread.pair_b} onChange={(v) => setPart("spread", "pair_b", v)} />
                  <Select label="Platform B" value={spread.platform_b ?? ""} options={VENUE_OPTIONS} onChange={(v) => setPart("spread", "platform_b", v)} />
                </>
              )}
              <Input
                label={spread.condition === "cross_pair_arb" ? "Min arb margin (%)" : "Threshold (%)"}
                number
                value={spread.condition_value}
                onChange={(v) => setPart("spread", "condition_value", v)}
                hint={spread.condition === "ask_lt_bid" ? "Not used for inverted-spread." : undefined}
              />
              <Switch shownLabel label="Alert only (no trade)" on={spread.alert_only === true} onChange={(v) => setPart("spread", "alert_only", v)} />
              <Input label="Poll (seconds)" number min={1} value={spread.poll_seconds} onChange={(v) => setPart("spread", "poll_seconds", v)} />
              <Input label="Cooldown (seconds)" number min={0} value={spread.cooldown_seconds} onChange={(v) => setPart("spread", "cooldown_seconds", v)} />
            </div>
            {spread.alert_only !== true && (
              <>
                <hr />
                <div className="row">
                  <h3>Orders (fired on trigger)</h3>
                  <button type="button" className="btn-ghost" onClick={() => setOrders([...orders, newLeg()])}>
                    + Add leg
                  </button>
                </div>
                {orders.length === 0 && <p className="field-hint">No orders — add a leg, or enable “Alert only”.</p>}
                {orders.map((leg, i) => (
                  <div className="leg" key={i}>
                    <div className="row">
                      <h4>Leg {i + 1}</h4>
                      <button type="button" title="Remove leg" aria-label="Remove leg" onClick={() => setOrders(orders.filter((_, j) => j !== i))}>
                        ×
                      </button>
                    </div>
                    <ActionForm action={leg} compact set={(a) => setOrders(orders.map((o, j) => (j === i ? a : o)))} />
                  </div>
                ))}
              </>
            )}
          </>
        )}

        {rule.type === "event_trigger" && (
          <>
            <div className="grid2">
              <Input label="Event" placeholder="FOMC rate decision" value={event.name} onChange={(v) => setPart("event", "name", v)} />
              <Input label="Outcome to watch for" placeholder="cut / hike / hold" value={event.condition_value} onChange={(v) => setPart("event", "condition_value", v)} />
              <Input label="Window start (ISO 8601, optional)" placeholder="2026-06-01T18:00:00-04:00" value={event.window_start} onChange={(v) => setPart("event", "window_start", v)} />
              <Input label="Window duration (min)" number min={1} value={event.window_duration_minutes} onChange={(v) => setPart("event", "window_duration_minutes", v)} />
              <Switch
                label="Price guard"
                on={guard !== null}
                onChange={(on) => set("price_guard", on ? (guard ?? { asset: "btcusd", condition: "price_above", value: "" }) : null)}
              />
              {guard && (
                <>
                  <Input label="Guard asset" placeholder="btcusd" value={guard.asset} onChange={(v) => setPart("price_guard", "asset", v)} />
                  <Select label="Guard condition" value={guard.condition} options={GUARD_CONDITIONS} onChange={(v) => setPart("price_guard", "condition", v)} />
                  <Input label="Guard price ($)" number value={guard.value} onChange={(v) => setPart("price_guard", "value", v)} />
                </>
              )}
            </div>
            <hr />
            <ActionForm action={action} set={(a) => set("action", a)} />
          </>
        )}

        <div className="modal-foot">
          <ErrorBox text={error} />
          <div className="modal-actions">
            <button type="button" disabled={saving} onClick={onClose}>
              Cancel
            </button>
            <button type="button" className="btn-primary" disabled={saving} onClick={save}>
              {saving ? "Saving…" : isNew ? "Create rule" : "Save changes"}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
