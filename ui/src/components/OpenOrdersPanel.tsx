import { errorText } from "../bridge";
import { useOrders } from "../lib/queries";
import { COLUMNS, CancelButton, rowKey, useCancel } from "./OrdersTable";
import type { ColumnKey } from "../lib/reportRows";
import { ErrorBox } from "./ErrorBox";

const PANEL_COLUMNS: ColumnKey[] = ["platform", "side", "currency_pair", "quantity", "price", "filled", "status"];

export function OpenOrdersPanel({ venueId }: { venueId: string | null }) {
  const q = useOrders("open", venueId);
  const { cancelling, error, cancel } = useCancel();
  const orders = q.data ?? [];
  const shownError = error ?? (q.error ? errorText(q.error) : null);
  return (
    <section className="card open-orders" aria-label="Open Orders">
      <header className="panel-head">
        <h3>Open Orders</h3>
        <button type="button" className="small" disabled={q.isFetching} onClick={() => q.refetch()}>
          {q.isFetching ? "…" : "Refresh"}
        </button>
      </header>
      <ErrorBox text={shownError} />
      {q.isLoading && !q.data ? (
        <p className="faint">Loading…</p>
      ) : orders.length === 0 ? (
        <p className="faint">No open orders.</p>
      ) : (
        <table className="orders-table">
          <thead>
            <tr>
              {["Source", "Side", "Pair", "Quantity", "Price", "Filled", "Status", ""].map((h, i) => (
                <th key={i}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {orders.map((o, i) => (
              <tr key={rowKey(o, i)}>
                {PANEL_COLUMNS.map((k) => (
                  <td key={k}>{COLUMNS[k].cell(o)}</td>
                ))}
                <td className="right">
                  <CancelButton o={o} cancelling={cancelling} onCancel={cancel} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
