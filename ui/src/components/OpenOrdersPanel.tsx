import { errorText } from "../bridge";
import { useOrders } from "../lib/queries";
import { COLUMNS, OPEN_COLUMNS, OrderRow, OrdersTable, rowKey, useCancel } from "./OrdersTable";
import { ErrorBox } from "./ErrorBox";
import { MissingVenues, emptyText } from "./MissingVenues";

export function OpenOrdersPanel({ venueIds }: { venueIds: string[] }) {
  const q = useOrders("open", venueIds);
  const { cancelling, error, cancel } = useCancel();
  const orders = q.data?.orders ?? [];
  const failed = q.data?.failed ?? [];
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
      <MissingVenues failed={failed} />
      {q.isLoading && !q.data ? (
        <p className="faint">Loading…</p>
      ) : orders.length === 0 ? (
        <p className="faint">{emptyText("open", failed.length > 0)}</p>
      ) : (
        <OrdersTable
          head={
            <>
              {OPEN_COLUMNS.map((k) => (
                <th key={k}>{COLUMNS[k].heading}</th>
              ))}
              <th className="cancel-cell" />
            </>
          }
        >
          {orders.map((o, i) => (
            <OrderRow key={rowKey(o, i)} o={o} columns={OPEN_COLUMNS} cancelling={cancelling} onCancel={cancel} />
          ))}
        </OrdersTable>
      )}
    </section>
  );
}
