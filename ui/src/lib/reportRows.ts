// Filtering and sorting of the Reports tables.
import type { Order } from "./queries";

export type ColumnKey = "platform" | "side" | "currency_pair" | "quantity" | "price" | "filled" | "status" | "amount" | "fees" | "created_at";
export type Sort = { key: ColumnKey; dir: "asc" | "desc" } | null;

export const CATEGORY_COLUMNS: ColumnKey[] = ["platform", "side", "currency_pair"];

export function sortValue(o: Order, key: ColumnKey): string | number {
  switch (key) {
    case "filled":
      return typeof o.filled === "number" ? o.filled : -Infinity;
    case "status":
      return o.status || "open";
    case "created_at": {
      const t = o.created_at ? Date.parse(o.created_at) : NaN;
      return Number.isFinite(t) ? t : 0;
    }
    case "quantity":
    case "price":
    case "amount":
    case "fees":
      return Number(o[key] ?? 0);
    default:
      return String(o[key] ?? "");
  }
}

const collator = new Intl.Collator();

export function reportRows(orders: Order[], filters: Partial<Record<ColumnKey, string>>, sort: Sort): Order[] {
  let rows = orders.filter((o) =>
    Object.entries(filters).every(([k, v]) => v === undefined || String(sortValue(o, k as ColumnKey)) === String(v)),
  );
  if (sort) {
    rows = [...rows].sort((a, b) => {
      const x = sortValue(a, sort.key);
      const y = sortValue(b, sort.key);
      return typeof x === "number" && typeof y === "number" ? (x < y ? -1 : x > y ? 1 : 0) : collator.compare(String(x), String(y));
    });
    if (sort.dir === "desc") rows.reverse();
  }
  return rows;
}
