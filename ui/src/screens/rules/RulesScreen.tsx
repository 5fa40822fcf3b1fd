import "../forms.css";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { errorText, invoke } from "../../bridge";
import { venue } from "../../lib/venues";
import { duplicate, newRule, type Json, type Rule } from "./model";
import { RuleEditor } from "./RuleEditor";
import { Switch } from "../../components/Switch";

const GROUPS: Array<[string, string]> = [
  ["Price Triggers", "price_trigger"],
  ["Scheduled", "schedule_trigger"],
  ["Spread / Arbitrage", "spread_trigger"],
  ["Event Triggers", "event_trigger"],
  ["Perp PnL", "pnl_trigger"],
];

const obj = (v: unknown): Json => (v && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const up = (v: unknown) => (v === undefined || v === null ? "" : String(v).toUpperCase());
const num = (v: unknown) => Number(v).toLocaleString();
const present = (v: unknown) => v !== undefined && v !== null;
const venueName = (id: unknown) => venue(String(id))?.label ?? String(id);

function SideTag({ side }: { side: unknown }) {
  const s = String(side ?? "");
  return <span className={s === "sell" ? "tag tag-sell" : "tag tag-buy"}>{s.toUpperCase()}</span>;
}
const Green = ({ children }: { children: ReactNode }) => <span className="pos">{children}</span>;

function amount(a: Json, assetMode: boolean, pctUsd: string): string {
  switch (a.quantity_mode) {
    case "balance_pct_usd":
      return `${a.budget_value}${pctUsd}`;
    case "fixed_usd":
      return `$${a.budget_value}`;
    case "balance_pct_asset":
      if (assetMode) return `${a.budget_value}% of ${up(a.budget_asset)}`;
      return present(a.quantity) ? String(a.quantity) : "";
    default:
      return present(a.quantity) ? String(a.quantity) : "";
  }
}

const PRICE_WORDS: Record<string, string> = { price_above: "≥", price_below: "≤", change_pct_up: "rises", change_pct_down: "drops", change_pct_any: "moves" };
const SPREAD_WORDS: Record<string, string> = {
  ask_lt_bid: "ask < bid (inverted)",
  spread_pct_below: "spread narrows below",
  spread_pct_above: "spread widens above",
  cross_pair_arb: "cross-pair arb",
};

function Summary({ rule }: { rule: Rule }) {
  const a = rule.action && typeof rule.action === "object" ? (rule.action as Json) : null;
  switch (rule.type) {
    case "price_trigger": {
      const t = obj(rule.trigger);
      const cond = t.condition === undefined ? "—" : (PRICE_WORDS[String(t.condition)] ?? String(t.condition));
      const pct = t.condition === "change_pct_up" || t.condition === "change_pct_down" || t.condition === "change_pct_any";
      const value = pct ? `${t.condition === "change_pct_any" ? "±" : ""}${t.value}%` : `$${num(t.value)}`;
      return (
        <>
          <div>
            When {up(t.asset)} {cond} <Green>{value}</Green>
            {pct && present(t.baseline_price) && ` from $${num(t.baseline_price)}`}
          </div>
          <div>
            Then{" "}
            {a ? (
              <>
                <SideTag side={a.side} /> {amount(a, true, "% of USD")} {up(a.currency_pair)}
              </>
            ) : (
              "—"
            )}
          </div>
        </>
      );
    }
    case "schedule_trigger": {
      const s = obj(rule.schedule);
      const words: Record<string, string> = { log_balances: "log balances", cancel_all_open: "cancel open orders" };
      return (
        <>
          <div>Schedule: {String(s.description ?? "")}</div>
          <div>
            Cron: <span className="mono">{String(s.cron ?? "")}</span>
          </div>
          <div>
            Action:{" "}
            {!a ? "—" : a.type === "place_order" ? (
              <>
                <SideTag side={a.side} /> {present(a.quantity) ? String(a.quantity) : ""} {up(a.currency_pair)}
              </>
            ) : (
              (words[String(a.type)] ?? String(a.type))
            )}
          </div>
        </>
      );
    }
    case "spread_trigger": {
      const s = obj(rule.spread);
      const legs = Array.isArray(rule.orders) ? (rule.orders as Json[]) : [];
      const cond = s.condition === undefined ? "—" : (SPREAD_WORDS[String(s.condition)] ?? String(s.condition));
      return (
        <>
          <div>
            Watch {up(s.pair)}
            {present(s.pair_b) && ` / ${up(s.pair_b)}`}
            {present(s.platform_b) && <span className="tag"> {venueName(s.platform_b)}</span>} — <Green>{cond}</Green>
            {s.condition !== "ask_lt_bid" && present(s.condition_value) && (
              <>
                {" "}
                <Green>{String(s.condition_value)}%</Green>
              </>
            )}
          </div>
          <div>
            Every {present(s.poll_seconds) ? String(s.poll_seconds) : 10}s ·{" "}
            {s.alert_only === true ? "alert only (no trade)" : `${legs.length} order(s) simultaneous`} ·{" "}
            {present(s.cooldown_seconds) ? String(s.cooldown_seconds) : 60}s cooldown
          </div>
          {legs.map((l, i) => (
            <div key={i}>
              <SideTag side={l.side} /> {amount(l, false, "% USD")} {up(l.currency_pair)}
            </div>
          ))}
        </>
      );
    }
    case "event_trigger": {
      const e = obj(rule.event);
      const g = rule.price_guard && typeof rule.price_guard === "object" ? (rule.price_guard as Json) : null;
      return (
        <>
          <div>
            When {String(e.name ?? "")} = <Green>{String(e.condition_value ?? "")}</Green>
            {g && (
              <>
                {" AND "}
                {up(g.asset)} {String(g.condition ?? "").replace("_", " ")} <Green>${num(g.value)}</Green>
              </>
            )}
          </div>
          <div>
            {e.window_start
              ? `⏱ Window: ${new Date(String(e.window_start)).toLocaleString()} for ${present(e.window_duration_minutes) ? e.window_duration_minutes : 60} min (60s checks)`
              : "Checks every 15 minutes"}
          </div>
          <div>
            Then{" "}
            {a && (
              <>
                <SideTag side={a.side} /> {amount(a, true, "% USD")} {up(a.currency_pair)}
              </>
            )}
          </div>
        </>
      );
    }
    case "pnl_trigger": {
      const p = obj(rule.pnl_trigger);
      const v = Number(p.value);
      return (
        <>
          <div>
            When aggregate perp ROI {p.condition === "roi_below" ? "falls to" : "rises to"}{" "}
            <Green>
              {v > 0 ? "+" : ""}
              {String(p.value)}%
            </Green>{" "}
            (PnL ÷ margin, all venues)
          </div>
          <div>
            Then <span className="tag tag-sell">CLOSE</span> all open perps · checks every {present(p.poll_seconds) ? String(p.poll_seconds) : 5}s
          </div>
        </>
      );
    }
    default:
      return null;
  }
}

function RuleCard({ rule, armed, onToggle, onEdit, onDuplicate, onDelete }: {
  rule: Rule;
  armed: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}) {
  const venueTag =
    rule.type === "pnl_trigger" ? "All perps (OKX, Crypto.com)" : rule.platform ? venueName(rule.platform) : "Default (first enabled)";
  return (
    <li className={rule.active ? "rule-card" : "rule-card is-inactive"} aria-label={rule.name}>
      <Switch label={`${rule.name} active`} on={rule.active === true} onChange={onToggle} />
      <div className="rule-body">
        <div className="rule-head">
          <strong>{rule.name}</strong>
          <span className={rule.active ? "tag tag-buy" : "tag"}>{rule.active ? "Active" : "Paused"}</span>
          <span className="tag" title="Target exchange">
            {venueTag}
          </span>
          {rule.one_shot === true && <span className="tag tag-amber">One-shot</span>}
        </div>
        <Summary rule={rule} />
        {present(rule.triggeredAt) && (
          <div className="faint">
            Last triggered: {new Date(Number(rule.triggeredAt)).toLocaleString()}
            {present(rule.lastTriggerPrice) && Number(rule.lastTriggerPrice) !== 0 && ` @ $${num(rule.lastTriggerPrice)}`}
          </div>
        )}
      </div>
      <div className="rule-buttons">
        <button type="button" title="Edit rule" aria-label="Edit rule" onClick={onEdit}>
          ✎
        </button>
        <button type="button" title="Duplicate rule" aria-label="Duplicate rule" onClick={onDuplicate}>
          ⧉
        </button>
        {armed ? (
          <button type="button" className="btn-danger" title="Click again to confirm delete" aria-label="Click again to confirm delete" onClick={onDelete}>
            ✓
          </button>
        ) : (
          <button type="button" title="Delete rule" aria-label="Delete rule" onClick={onDelete}>
            ×
          </button>
        )}
      </div>
    </li>
  );
}

export function RulesScreen({ refresh = 0, onAskAi = () => {} }: { refresh?: number; onAskAi?: () => void }) {
  const [rules, setRules] = useState<Rule[]>([]);
  const [loading, setLoading] = useState(false);
  const [editing, setEditing] = useState<{ rule: Rule; isNew: boolean } | null>(null);
  const [armed, setArmed] = useState<string | null>(null);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const list = await invoke<Rule[] | null>("list_rules");
      setRules(Array.isArray(list) ? list : []);
    } catch (e) {
      console.error("list_rules failed:", errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    reload();
  }, [reload]);
  useEffect(() => {
    if (refresh !== 0) reload();
  }, [refresh, reload]);

  const toggle = async (r: Rule) => {
    try {
      await invoke("toggle_rule", { id: r.id, active: !r.active });
      await reload();
    } catch (e) {
      console.error("toggle_rule failed:", errorText(e));
    }
  };

  const remove = async (r: Rule) => {
    if (armed !== r.id) {
      setArmed(r.id);
      return;
    }
    setArmed(null);
    try {
      await invoke("delete_rule", { id: r.id });
      await reload();
    } catch (e) {
      console.error("delete_rule failed", errorText(e));
    }
  };

  const groups = GROUPS.map(([heading, type]) => [heading, rules.filter((r) => r.type === type)] as const).filter(([, list]) => list.length > 0);

  return (
    <section className="rules-screen" aria-labelledby="rules-title">
      <header className="screen-head">
        <div>
          <h1 id="rules-title">Rules</h1>
          <p className="faint">Automated trading strategies</p>
        </div>
        <button type="button" disabled={loading} onClick={reload}>
          {loading ? "…" : "Refresh"}
        </button>
        <button type="button" className="btn-primary" onClick={() => setEditing({ rule: newRule(), isNew: true })}>
          Create New Rule
        </button>
      </header>
      <p className="tip">
        Create rules with <strong>Create New Rule</strong>, or in <strong>Chat</strong>: “If BTC drops below $60,000, buy 0.001 BTC” — or “buy $50 BTC every Monday at 9am”
      </p>
      {groups.length === 0 ? (
        <p className="faint">No rules yet.</p>
      ) : (
        groups.map(([heading, list]) => (
          <div key={heading} className="rule-group">
            <h2>{heading}</h2>
            <ul className="rule-list">
              {list.map((r) => (
                <RuleCard
                  key={r.id}
                  rule={r}
                  armed={armed === r.id}
                  onToggle={() => toggle(r)}
                  onEdit={() => setEditing({ rule: r, isNew: false })}
                  onDuplicate={() => setEditing({ rule: duplicate(r), isNew: false })}
                  onDelete={() => remove(r)}
                />
              ))}
            </ul>
          </div>
        ))
      )}
      {editing && (
        <RuleEditor rule={editing.rule} isNew={editing.isNew} onClose={() => setEditing(null)} onSaved={reload} onAskAi={onAskAi} />
      )}
    </section>
  );
}
