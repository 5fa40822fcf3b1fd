import { useState, type ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { errorText, invoke } from "../bridge";
import { DASH, money, qty6 } from "../lib/format";
import { invalidateOrders, type Order } from "../lib/queries";
import type { ColumnKey } from "../lib/reportRows";
import { venueLabel } from "../lib/venues";

export const orderVenueLabel = (o: Order) => (o.platform ? venueLabel(o.platform) : DASH);

export const rowKey = (o: Order, i: number) => `${o.platform ?? ""}:${o.id ?? o.order_id ?? o.created_at ?? i}`;

// A venue's status as words: "partially_filled" reads "Partially filled".
export function statusText(o: Order): string {
  const words = (o.status || "open").replace(/_/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function dateText(s: string | undefined): string {
  if (!s) return DASH;
  const t = Date.parse(s);
  if (!Number.isFinite(t)) return DASH;
  return new Date(t).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

export function SideTag({ side }: { side?: string }) {
  return <span className={side === "buy" ? "tag tag-buy" : "tag tag-sell"}>{(side ?? "").toUpperCase()}</span>;
}

// One cancel at a time per table; the orders queries refetch after a cancel went through.
export function useCancel() {
  const client = useQueryClient();
  const [cancelling, setCancelling] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const cancel = async (o: Order) => {
    setCancelling(o.id ?? null);
    setError(null);
    try {
      await invoke("cancel_order", { platform: o.platform, id: o.id });
      await invalidateOrders(client);
    } catch (e) {
      setError(`Cancel failed: ${errorText(e)}`);
    } finally {
      setCancelling(null);
    }
  };
  return { cancelling, error, cancel };
}

export function CancelButton({ o, cancelling, onCancel }: { o: Order; cancelling: string | null; onCancel: (o: Order) => void }) {
  const busy = cancelling !== null && cancelling === o.id;
  return (
    // A mark rather than a word, so every column of an order fits beside it.
    <button type="button" className="small cancel-order" aria-label="Cancel" title={busy ? "Cancelling…" : "Cancel order"} disabled={busy} onClick={() => onCancel(o)}>
      {busy ? "…" : "✕"}
    </button>
  );
}

export const cells = {
  quantity: (o: Order) => qty6(o.quantity),
  price: (o: Order) => money(o.price),
  filled: (o: Order) => (o.filled === undefined || o.filled === null ? DASH : qty6(o.filled)),
  amount: (o: Order) => money(o.amount),
  fees: (o: Order) => `$${Number(o.fees ?? 0).toFixed(2)}`,
};

export interface Column {
  key: ColumnKey;
  heading: string;
  cell: (o: Order) => ReactNode;
  label?: (o: Order) => string;
}

export const COLUMNS: Record<ColumnKey, Column> = {
  platform: { key: "platform", heading: "Source", cell: (o) => <span className="muted venue-name">{orderVenueLabel(o)}</span>, label: orderVenueLabel },
  side: { key: "side", heading: "Side", cell: (o) => <SideTag side={o.side} />, label: (o) => (o.side ?? "").toUpperCase() },
  currency_pair: { key: "currency_pair", heading: "Pair", cell: (o) => <span className="mono">{o.currency_pair}</span>, label: (o) => o.currency_pair ?? "" },
  quantity: { key: "quantity", heading: "Quantity", cell: (o) => <span className="mono">{cells.quantity(o)}</span> },
  price: { key: "price", heading: "Price", cell: (o) => <span className="mono muted">{cells.price(o)}</span> },
  filled: { key: "filled", heading: "Filled", cell: (o) => <span className="mono">{cells.filled(o)}</span> },
  status: { key: "status", heading: "Status", cell: (o) => <span className="tag tag-status">{statusText(o)}</span> },
  amount: { key: "amount", heading: "Total", cell: (o) => <span className="mono">{cells.amount(o)}</span> },
  fees: { key: "fees", heading: "Fees", cell: (o) => <span className="mono muted">{cells.fees(o)}</span> },
  created_at: { key: "created_at", heading: "Date", cell: (o) => <span className="mono">{dateText(o.created_at)}</span> },
};


export const OPEN_COLUMNS: ColumnKey[] = ["platform", "side", "currency_pair", "quantity", "price", "filled", "status"];

// One order as a table row; with onCancel it ends in the order's cancel button.
export function OrderRow({ o, columns, cancelling, onCancel }: { o: Order; columns: ColumnKey[]; cancelling?: string | null; onCancel?: (o: Order) => void }) {
  return (
    <tr>
      {columns.map((k) => (
        <td key={k}>{COLUMNS[k].cell(o)}</td>
      ))}
      {onCancel && (
        <td className="right cancel-cell">
          <CancelButton o={o} cancelling={cancelling ?? null} onCancel={onCancel} />
        </td>
      )}
    </tr>
  );
}

// Columns take their content's width; a table wider than its panel scrolls in its own box with the cancel
// column pinned at the right edge.
export function OrdersTable({ head, children }: { head: ReactNode; children: ReactNode }) {
  return (
    <div className="orders-scroll">
      <table className="orders-table">
        <thead>
          <tr>{head}</tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}
