import { useEffect, useState } from "react";
import { invoke } from "../../bridge";
import { venueLabel } from "../../lib/venues";
import { Donut } from "./Donut";
import { iconColour, StatusPill, scaledNote, Sym } from "./shared";
import { Legend } from "./TemplateStep";
import {
  allocationOrder,
  allOrders,
  centsUsd,
  countStatus,
  dollars,
  managerColour,
  n0,
  orderIcon,
  plural,
  residualClass,
  signed,
  statusLabel,
  sumOf,
  type AllocationActual,
  type RebalanceSession,
} from "./records";

const STATUS_CLASS: Record<string, string> = { filled: "green", partial: "amber", submitted: "amber", failed: "red", skipped: "muted", queued: "muted" };

function AllocationDonut({ title, list, value }: { title: string; list: AllocationActual[] | undefined; value: (a: AllocationActual) => number }) {
  const shown = allocationOrder(list).filter((a) => value(a) > 0.05);
  return (
    <figure className="pm-alloc" aria-label={title}>
      <figcaption>{title}</figcaption>
      <Donut segments={shown.map((a) => ({ key: a.symbol, value: value(a), colour: managerColour(a.symbol) }))} size={72} />
      <Legend items={shown.map((a) => ({ symbol: a.symbol, text: `${value(a).toFixed(1)}%` }))} />
    </figure>
  );
}

export function ReportStep({
  session,
  exportPath,
  onExport,
  onNew,
  onDone,
}: {
  session: RebalanceSession | null;
  exportPath: string | null;
  onExport: () => void;
  onNew: () => void;
  onDone: () => void;
}) {
  const [logText, setLogText] = useState("");
  const id = session?.id;
  useEffect(() => {
    if (!id) return;
    let gone = false;
    invoke<string>("read_rebalance_log", { sessionId: id })
      .then((t) => !gone && setLogText(typeof t === "string" ? t : ""))
      .catch(() => !gone && setLogText(""));
    return () => {
      gone = true;
    };
  }, [id]);
  if (!session) return null;

  const orders = allOrders(session);
  const c = (s: string) => countStatus(orders, s);
  const [filled, partial, open, failed, skipped] = ["filled", "partial", "submitted", "failed", "skipped"].map(c);
  const maxResidual = session.accounts.reduce((m, a) => Math.max(m, n0(a.max_residual_drift)), 0);
  const complete = session.status === "complete";
  return (
    <section>
      <h3 className={complete ? "green" : "amber"}>
        {complete ? "✓ Rebalance complete" : `⚠ Rebalance ${statusLabel(session.status)}`}
        {session.dry_run === true && <span className="pm-tag amber">DRY RUN</span>}
      </h3>
      <div className="pm-summary">
        <span>
          Value rebalanced <b>{dollars(sumOf(session.accounts, (a) => a.portfolio_value_usd))}</b>
        </span>
        <span>
          Filled <b className="green">{filled}</b>
        </span>
        {partial > 0 && (
          <span>
            Partial Complete <b className="amber">{partial}</b>
          </span>
        )}
        {open > 0 && (
          <span>
            Open <b className="amber">{open}</b>
          </span>
        )}
        {failed > 0 && (
          <span>
            Failed <b className="red">{failed}</b>
          </span>
        )}
        {skipped > 0 && (
          <span>
            Skipped <b>{skipped}</b>
          </span>
        )}
        <span>
          Total fees <b>{centsUsd(sumOf(session.accounts, (a) => a.total_fees_usd))}</b>
        </span>
        <span>
          Max residual drift <b className={residualClass(maxResidual)}>{maxResidual.toFixed(2)}%</b>
        </span>
      </div>
      {open > 0 && (
        <div className="pm-banner amber" role="status">
          {plural(open, "order")} still open / unconfirmed — manage or cancel in Reports → Open Orders.
        </div>
      )}
      {session.accounts.map((a) => {
        const list = a.orders ?? [];
        const k = (s: string) => countStatus(list, s);
        const extra = [
          [k("partial"), "partial"],
          [k("submitted"), "open"],
          [k("failed"), "failed"],
        ]
          .filter(([n]) => (n as number) > 0)
          .map(([n, w]) => ` · ${n} ${w}`)
          .join("");
        return (
          <article className="pm-card" key={a.platform} aria-label={`Report ${venueLabel(a.platform)}`}>
            <header className="pm-card-head">
              <strong>{venueLabel(a.platform)}</strong>
              <StatusPill status={a.status} />
              <span className="faint">{`${k("filled")} filled${extra} · retries ${n0(a.retry_count)}`}</span>
            </header>
            <div className="pm-allocs">
              <AllocationDonut title="Before" list={a.initial_allocations} value={(x) => n0(x.actual_weight)} />
              <span>→</span>
              <AllocationDonut title="Target" list={a.final_allocations} value={(x) => n0(x.target_weight)} />
              <span>→</span>
              <AllocationDonut title="After" list={a.final_allocations} value={(x) => n0(x.actual_weight)} />
            </div>
            <table className="pm-residuals">
              <thead>
                <tr>
                  <th>Asset</th>
                  <th>Actual / Target</th>
                  <th title="Residual drift: how far the final allocation still sits from target, after fees, lot rounding, and price moves during fills.">Residual ⓘ</th>
                </tr>
              </thead>
              <tbody>
                {allocationOrder(a.final_allocations).map((x) => (
                  <tr key={x.symbol}>
                    <td>
                      <Sym symbol={x.symbol} />
                    </td>
                    <td className="mono">{`${n0(x.actual_weight).toFixed(1)}% / ${n0(x.target_weight).toFixed(0)}%`}</td>
                    <td className={`mono ${residualClass(n0(x.residual_drift))}`}>{signed(n0(x.residual_drift), 2)}%</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <h4>Orders</h4>
            {list.length === 0 ? (
              <p className="faint">No orders generated.</p>
            ) : (
              <ul className="pm-order-list">
                {list.map((o, i) => (
                  <li key={`${o.action}-${o.symbol}-${i}`}>
                    <span style={{ color: iconColour(o.status) }}>{orderIcon(o.status)}</span> {o.action} <Sym symbol={o.symbol} note={scaledNote(o)} />{" "}
                    <span className="mono">
                      {n0(o.qty_filled).toFixed(6)} / {n0(o.qty_ordered).toFixed(6)}
                      {n0(o.fill_price) !== 0 && ` @ ${centsUsd(o.fill_price)}`}
                    </span>{" "}
                    {o.fee_usd !== undefined && o.fee_usd !== null && <span className="mono">fee {centsUsd(o.fee_usd)} </span>}
                    <span className={STATUS_CLASS[o.status] ?? ""}>{statusLabel(o.status)}</span>
                    {o.error && <div className="pm-order-error">{o.error}</div>}
                  </li>
                ))}
              </ul>
            )}
          </article>
        );
      })}
      <h4>Session log</h4>
      <pre className="pm-log pm-log-tall" aria-label="Session log">
        {logText === "" ? "No log file found." : logText}
      </pre>
      {session.log_path && <p className="faint">Log file: {session.log_path}</p>}
      {exportPath && <p className="faint">CSV saved: {exportPath}</p>}
      <footer className="pm-foot">
        <button type="button" onClick={onExport}>
          Export CSV to Desktop
        </button>
        <button type="button" onClick={onNew}>
          New rebalance
        </button>
        <button type="button" className="primary" onClick={onDone}>
          Done
        </button>
      </footer>
    </section>
  );
}
