import { num } from "../../lib/format";
import { venueLabel } from "../../lib/venues";
import { allOrders, centsUsd, countStatus, orderIcon, statusLabel, sumOf, type OrderRecord, type RebalanceSession } from "./records";
import { iconColour, scaledNote, StatusPill, Sym } from "./shared";

export const LOG_LINES = 40;

const RETRYABLE = new Set(["failed", "submitted", "partial"]);

export function ExecuteStep({
  session,
  log,
  onRetry,
  onAbort,
}: {
  session: RebalanceSession | null;
  log: string[];
  onRetry: (platform: string, symbol: string, action: string, asMarket: boolean) => void;
  onAbort: () => void;
}) {
  if (!session) return <p className="faint">Starting…</p>;
  const orders = allOrders(session);
  const running = session.status === "running";
  return (
    <section>
      <div className="pm-summary">
        <span>
          Status <b>{running ? "Executing…" : statusLabel(session.status)}</b>
        </span>
        <span>
          Filled <b>{`${countStatus(orders, "filled")}/${orders.length}`}</b>
        </span>
        <span>
          Fees <b>{centsUsd(sumOf(session.accounts, (a) => a.total_fees_usd))}</b>
        </span>
        {running && (
          <button type="button" onClick={onAbort}>
            Abort pending
          </button>
        )}
      </div>
      {session.accounts.map((a) => {
        const list = a.orders ?? [];
        const filled = countStatus(list, "filled");
        const sells = list.filter((o) => o.action === "SELL");
        const buys = list.filter((o) => o.action === "BUY");
        const row = (o: OrderRecord, i: number) => (
          <li key={`${o.action}-${o.symbol}-${i}`} className="pm-order">
            <div>
              <span style={{ color: iconColour(o.status) }}>{orderIcon(o.status)}</span> {o.action} <Sym symbol={o.symbol} note={scaledNote(o)} />{" "}
              <span className="mono">{(num(o.qty_filled ?? undefined) ?? num(o.qty_ordered) ?? 0).toFixed(6)}</span> {statusLabel(o.status)}
            </div>
            {RETRYABLE.has(o.status) && o.error && (
              <div className="pm-order-error">
                <span>{o.error}</span>{" "}
                <button type="button" className="link" onClick={() => onRetry(a.platform, o.symbol, o.action, false)}>
                  Retry
                </button>{" "}
                <button type="button" className="link" onClick={() => onRetry(a.platform, o.symbol, o.action, true)}>
                  as market
                </button>
              </div>
            )}
          </li>
        );
        return (
          <article className="pm-card" key={a.platform} aria-label={`Execute ${venueLabel(a.platform)}`}>
            <header className="pm-card-head">
              <strong>{venueLabel(a.platform)}</strong>
              <StatusPill status={a.status} />
            </header>
            <div className="pm-progress" role="progressbar" aria-valuenow={list.length ? Math.round((filled / list.length) * 100) : 0}>
              <div style={{ width: `${list.length ? (filled / list.length) * 100 : 0}%` }} />
            </div>
            <ul className="pm-order-list">{sells.map(row)}</ul>
            {sells.length > 0 && buys.length > 0 && <div className="pm-divider">sells settle → buys submit</div>}
            <ul className="pm-order-list">{buys.map(row)}</ul>
          </article>
        );
      })}
      <pre className="pm-log" aria-label="Event log">
        {log.slice(-LOG_LINES).join("\n")}
      </pre>
    </section>
  );
}
