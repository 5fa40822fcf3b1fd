import { VenueLogo } from "../../components/VenueLogo";
import { inSettings } from "../../lib/settings";
import { venueLabel } from "../../lib/venues";
import { Legend, templateLegend } from "./TemplateStep";
import {
  centsUsd,
  dollars,
  driftClass,
  n0,
  plural,
  selectedPlans,
  rounded,
  signed,
  sumOf,
  type AccountPlan,
  type PlannedOrder,
} from "./records";
import { Sym, type ManagerState } from "./shared";

const STALE_AFTER_S = 60;

export const snapshotAge = (planTime: number | null, clock: number) => (planTime === null ? 0 : Math.max(0, Math.floor((clock - planTime) / 1000)));

export function ActionPlanStep({ state, onToggle }: { state: ManagerState; onToggle: (platform: string, on: boolean) => void }) {
  const { planning, plans, template, selected } = state;
  if (planning) return <p className="faint">Snapshotting accounts…</p>;
  if (plans.length === 0) return <p className="faint">No connected accounts could be snapshotted.</p>;
  const count = selectedPlans(plans, selected).length;
  return (
    <section>
      <div className="pm-summary">
        <span>
          Template <b>{template?.name}</b>
        </span>
        <span className="pm-breakdown">Breakdown {template && <Legend items={templateLegend(template)} />}</span>
        <span>
          Accounts <b>{`${count}/${plans.length}`}</b>
        </span>
      </div>
      {plans.map((p) => (
        <PlanCard key={p.platform} plan={p} on={selected.has(p.platform) && !p.error} onToggle={onToggle} />
      ))}
    </section>
  );
}

function PlanCard({ plan, on, onToggle }: { plan: AccountPlan; on: boolean; onToggle: (platform: string, on: boolean) => void }) {
  const orders = plan.orders ?? [];
  const rows = (plan.rows ?? []).filter((r) => n0(r.target_weight) > 0 || n0(r.current_usd) > 1);
  return (
    <article className={on ? "pm-card" : "pm-card is-dim"} aria-label={venueLabel(plan.platform)}>
      <header className="pm-card-head">
        <input
          type="checkbox"
          aria-label={`Include ${venueLabel(plan.platform)}`}
          checked={on}
          disabled={!!plan.error}
          onChange={(e) => onToggle(plan.platform, e.target.checked)}
        />
        <VenueLogo id={plan.platform} />
        <strong>{venueLabel(plan.platform)}</strong>
        {!plan.error && <span className="mono">{dollars(plan.portfolio_value_usd)}</span>}
      </header>
      {plan.error ? (
        <p className="pm-note amber">{plan.error}</p>
      ) : (
        plan.has_unlisted && <p className="pm-note amber">Holds assets not in template — will be sold.</p>
      )}
      <ul className="pm-drift">
        {rows.map((r) => {
          const d = n0(r.drift);
          return (
            <li key={r.symbol}>
              <Sym symbol={r.symbol} note={r.unlisted ? " ⚠" : ""} />
              <span>{n0(r.current_weight).toFixed(1)}%</span>
              <span>→</span>
              <span>{n0(r.target_weight).toFixed(0)}%</span>
              <span className={`drift-${driftClass(d)}`}>{signed(d, 1)}</span>
            </li>
          );
        })}
      </ul>
      {!plan.error && (
        <footer className="faint">
          {plural(orders.length, "order")} · est. fee {centsUsd(plan.est_total_fees_usd)}
        </footer>
      )}
    </article>
  );
}

// Fixed widths, so that the sell and the buy table of an account line up column by column.
const ORDER_COLUMNS = ["52px", "96px", "120px", "96px", "96px", "auto"];

function OrderTable({ orders }: { orders: PlannedOrder[] }) {
  return (
    <table className="pm-orders">
      <colgroup>
        {ORDER_COLUMNS.map((w, i) => (
          <col key={i} style={{ width: w }} />
        ))}
      </colgroup>
      <tbody>
        {orders.map((o, i) => (
          <tr key={`${o.action}-${o.symbol}-${i}`}>
            <td style={{ color: o.action === "SELL" ? "#ef4444" : "#10b981" }}>{o.action}</td>
            <td>
              <Sym symbol={o.symbol} />
            </td>
            <td className="mono">{n0(o.qty).toFixed(6)}</td>
            <td className="mono">{centsUsd(o.notional_usd)}</td>
            <td className="mono">fee {centsUsd(o.est_fee_usd)}</td>
            <td className="mono">
              {rounded(n0(o.drift_before), 1)} → {rounded(n0(o.drift_after), 1)}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function PreviewStep({
  state,
  onAcknowledge,
  onRefresh,
}: {
  state: ManagerState;
  onAcknowledge: (on: boolean) => void;
  onRefresh: () => void;
}) {
  const chosen = selectedPlans(state.plans, state.selected);
  const orders = chosen.flatMap((p) => p.orders ?? []);
  if (orders.length === 0) return <p>Portfolio is within tolerance — no trades needed.</p>;
  const age = snapshotAge(state.planTime, state.clock);
  const unlisted = chosen.some((p) => p.has_unlisted);
  return (
    <section className="pm-preview">
      {state.dryRun && (
        <div className="pm-banner amber" role="status">
          DRY RUN is ON — orders will be simulated, not sent. Toggle off in {inSettings("safety")} to trade live.
        </div>
      )}
      {age > STALE_AFTER_S && (
        <div className="pm-banner amber" role="status">
          Snapshot {age}s old — prices may have moved.{" "}
          <button type="button" className="link" onClick={onRefresh}>
            Refresh snapshot
          </button>
        </div>
      )}
      <div className="pm-summary">
        <span>
          Total value <b>{dollars(sumOf(chosen, (p) => p.portfolio_value_usd))}</b>
        </span>
        <span>
          Accounts <b>{chosen.length}</b>
        </span>
        <span>
          Orders <b>{orders.length}</b>
        </span>
        <span>
          Est. fees <b>{centsUsd(sumOf(chosen, (p) => p.est_total_fees_usd))}</b>
        </span>
      </div>
      {chosen.map((p) => {
        const sells = (p.orders ?? []).filter((o) => o.action === "SELL");
        const buys = (p.orders ?? []).filter((o) => o.action === "BUY");
        return (
          <article className="pm-card" key={p.platform} aria-label={`Preview ${venueLabel(p.platform)}`}>
            <header className="pm-card-head">
              <strong>{venueLabel(p.platform)}</strong>
              <span className="faint">{dollars(p.portfolio_value_usd)}</span>
            </header>
            <OrderTable orders={sells} />
            {sells.length > 0 && buys.length > 0 && (
              <div className="pm-divider">Sells settle → {dollars(sumOf(sells, (o) => o.notional_usd))} freed — buys submit</div>
            )}
            <OrderTable orders={buys} />
            {(p.skipped ?? []).map((s, i) => (
              <p className="faint" key={i}>
                Skipped {s.action} {s.symbol} ({centsUsd(s.notional_usd)}) — {s.reason}
              </p>
            ))}
          </article>
        );
      })}
      <label className="pm-ack">
        <input type="checkbox" checked={state.acknowledged} onChange={(e) => onAcknowledge(e.target.checked)} />
        {`I understand sells execute before buys${unlisted ? ", assets not in the template will be fully sold," : ""} and orders cannot be undone once submitted.`}
      </label>
      <span className="badge">🔒 Orders signed locally — keys never leave this device.</span>
    </section>
  );
}
