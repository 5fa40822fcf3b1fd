import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { errorText } from "../bridge";
import { COLUMNS, OPEN_COLUMNS, OrderRow, OrdersTable, rowKey, useCancel } from "../components/OrdersTable";
import { timeOfDay } from "../lib/format";
import { invalidateOrders, useOrders } from "../lib/queries";
import { CATEGORY_COLUMNS, reportRows, sortValue, type ColumnKey, type Sort } from "../lib/reportRows";
import type { WatcherNotification } from "../types";
import { ErrorBox } from "../components/ErrorBox";
import { MissingVenues, emptyText } from "../components/MissingVenues";

type View = "filled" | "open" | "activity";

const VIEW_COLUMNS: Record<"filled" | "open", ColumnKey[]> = {
  filled: ["platform", "side", "currency_pair", "quantity", "price", "amount", "fees", "created_at"],
  open: OPEN_COLUMNS,
};

const SUBTITLES: Record<View, string> = {
  filled: "Filled trade history",
  open: "Open orders across all enabled exchanges",
  activity: "Every system event — rules, orders, alerts and errors (this session)",
};

const collator = new Intl.Collator();

export function Reports({
  venueId,
  venueIds,
  refresh,
  notifications,
}: {
  venueId: string | null;
  // The venues the order lists are gathered from.
  venueIds: string[];
  refresh: number;
  notifications: WatcherNotification[];
}) {
  const client = useQueryClient();
  const [view, setView] = useState<View>("filled");
  const [filters, setFilters] = useState<Partial<Record<ColumnKey, string>>>({});
  const [sort, setSort] = useState<Sort>(null);
  const [menu, setMenu] = useState<{ key: ColumnKey; left: number; top: number } | null>(null);
  const { cancelling, error: cancelError, cancel } = useCancel();
  const q = useOrders(view === "open" ? "open" : "filled", venueIds, { enabled: view !== "activity" });

  useEffect(() => {
    setFilters({});
    setSort(null);
    setMenu(null);
  }, [view, venueId]);

  useEffect(() => {
    if (refresh !== 0) invalidateOrders(client);
  }, [refresh, client]);

  useEffect(() => {
    if (menu === null) return;
    const onDown = (e: MouseEvent) => {
      if (!(e.target as HTMLElement).closest?.(".col-menu, .col-head")) setMenu(null);
    };
    // The menu stands where its heading was; once anything scrolls it would point elsewhere.
    const onScroll = (e: Event) => !(e.target as HTMLElement).closest?.(".col-menu") && setMenu(null);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onScroll);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onScroll);
    };
  }, [menu]);

  const orders = q.data?.orders ?? [];
  const failed = q.data?.failed ?? [];
  const error = cancelError ?? (q.error ? errorText(q.error) : null);
  const rows = reportRows(orders, filters, sort);

  const heading = (key: ColumnKey) => {
    const col = COLUMNS[key];
    const category = CATEGORY_COLUMNS.includes(key);
    const sorted = sort?.key === key;
    const open = menu?.key === key;
    const on = sorted || filters[key] !== undefined;
    const caret = sorted ? (sort!.dir === "asc" ? "↑" : "↓") : "▾";
    const values = category
      ? [...new Map(orders.filter((o) => String(sortValue(o, key)) !== "").map((o) => [String(sortValue(o, key)), col.label!(o)])).entries()].sort((a, b) =>
          collator.compare(a[1], b[1]),
        )
      : [];
    const choose = (f: () => void) => {
      f();
      setMenu(null);
    };
    return (
      <th key={key}>
        <button
          type="button"
          className={on ? "col-head is-on" : "col-head"}
          onClick={(e) => {
            // Fixed to the window, so the table's scrolling box does not clip it.
            const r = e.currentTarget.getBoundingClientRect();
            setMenu(open ? null : { key, left: r.left, top: r.bottom });
          }}
        >
          {col.heading} {caret}
        </button>
        {open && (
          <div className="col-menu" role="menu" style={{ left: menu.left, top: menu.top }}>
            {category ? (
              <>
                <button type="button" className={filters[key] === undefined ? "is-current" : ""} onClick={() => choose(() => setFilters(({ [key]: _, ...rest }) => rest))}>
                  All
                </button>
                {values.map(([v, label]) => (
                  <button type="button" key={v} className={filters[key] === v ? "is-current" : ""} onClick={() => choose(() => setFilters((f) => ({ ...f, [key]: v })))}>
                    {label}
                  </button>
                ))}
              </>
            ) : (
              <>
                <button type="button" className={sorted && sort!.dir === "desc" ? "is-current" : ""} onClick={() => choose(() => setSort({ key, dir: "desc" }))}>
                  High → Low
                </button>
                <button type="button" className={sorted && sort!.dir === "asc" ? "is-current" : ""} onClick={() => choose(() => setSort({ key, dir: "asc" }))}>
                  Low → High
                </button>
                {sorted && (
                  <button type="button" onClick={() => choose(() => setSort(null))}>
                    Clear sort
                  </button>
                )}
              </>
            )}
          </div>
        )}
      </th>
    );
  };

  return (
    <section className="screen reports" aria-label="Reports">
      <header className="screen-head">
        <h2>Reports</h2>
        <p className="faint">{SUBTITLES[view]}</p>
      </header>
      <div className="tabs" role="tablist">
        <button type="button" role="tab" aria-selected={view === "filled"} onClick={() => setView("filled")}>
          Filled Orders
        </button>
        <button type="button" role="tab" aria-selected={view === "open"} onClick={() => setView("open")}>
          Open Orders{view === "open" && orders.length > 0 && <span className="badge">{orders.length}</span>}
        </button>
        <button type="button" role="tab" aria-selected={view === "activity"} onClick={() => setView("activity")}>
          Activity{notifications.length > 0 && <span className="badge">{notifications.length}</span>}
        </button>
        {view !== "activity" && (
          <button type="button" className="small tabs-end" disabled={q.isFetching} onClick={() => q.refetch()}>
            {q.isFetching ? "…" : "Refresh"}
          </button>
        )}
      </div>
      {view === "activity" ? (
        <Activity notifications={notifications} />
      ) : (
        <>
          <ErrorBox text={error} />
          <MissingVenues failed={failed} />
          {q.isLoading && !q.data ? (
            <p className="faint">Loading…</p>
          ) : orders.length === 0 ? (
            <p className="faint">{emptyText(view, failed.length > 0)}</p>
          ) : rows.length === 0 ? (
            <p className="faint">No orders match the current filters.</p>
          ) : (
            <OrdersTable
              head={
                <>
                  {VIEW_COLUMNS[view].map(heading)}
                  {view === "open" && <th className="cancel-cell" />}
                </>
              }
            >
              {rows.map((o, i) => (
                <OrderRow key={rowKey(o, i)} o={o} columns={VIEW_COLUMNS[view]} cancelling={cancelling} onCancel={view === "open" ? cancel : undefined} />
              ))}
            </OrdersTable>
          )}
        </>
      )}
    </section>
  );
}

function Activity({ notifications }: { notifications: WatcherNotification[] }) {
  if (notifications.length === 0) return <p className="faint">No activity yet. System events (rules, orders, alerts) will show here.</p>;
  return (
    <ul className="activity" aria-label="Activity">
      {notifications.map((n, i) => (
        <li key={notifications.length - i} className={`activity-item type-${n.type ?? "info"}`}>
          <div className="activity-head">
            <strong>{n.title}</strong>
            <time className="mono faint">{typeof n.ts === "number" ? timeOfDay(n.ts) : ""}</time>
          </div>
          {n.body && <p>{n.body}</p>}
        </li>
      ))}
    </ul>
  );
}
