import { useState } from "react";
import { errorText } from "../../bridge";
import { ErrorBox } from "../../components/ErrorBox";
import { OrderDialog } from "../../components/OrderDialog";
import { VenueLogo } from "../../components/VenueLogo";
import { DASH, num } from "../../lib/format";
import { useBalances, usePrices } from "../../lib/queries";
import { inSettings } from "../../lib/settings";
import { connectedVenues, isEnabled, venue, venueLabel, venueSymbol, type EnabledMap, type KeyStatus } from "../../lib/venues";
import { Donut } from "./Donut";
import { PortfolioManager } from "./PortfolioManager";
import { screenColour } from "./records";

export const CASH = new Set(["USD", "USDT", "USDC", "BUSD", "DAI"]);
const ASSETS = ["btc", "eth", "sol", "xrp", "ltc", "ada", "doge"];

export const portfolioPairs = (venueId: string): string[] =>
  venueId === "kalshi" ? [] : ASSETS.map((a) => venueSymbol(`${a}usd`, venueId)).filter((s): s is string => !!s);

interface Quote {
  last?: number;
  ask?: number;
}

export function priceOf(currency: string, venueId: string, prices: Record<string, unknown> | undefined): number | undefined {
  if (CASH.has(currency)) return 1;
  const sym = venueSymbol(`${currency.toLowerCase()}usd`, venueId);
  const q = sym ? (prices?.[sym] as Quote | undefined) : undefined;
  if (!q || typeof q !== "object") return undefined;
  const last = num(q.last);
  if (last !== undefined && last > 0) return last;
  const ask = num(q.ask);
  return ask !== undefined && ask > 0 ? ask : undefined;
}

export interface Holding {
  currency: string;
  balance: number;
  value: number;
  price?: number;
}

export function holdings(balances: unknown, venueId: string, prices: Record<string, unknown> | undefined) {
  const list = Array.isArray(balances) ? (balances as Array<{ currency?: string; balance?: unknown }>) : [];
  const rows: Holding[] = list
    .map((b) => {
      const currency = String(b?.currency ?? "");
      const balance = num(b?.balance) ?? 0;
      const price = priceOf(currency, venueId, prices);
      return { currency, balance, price, value: (price ?? 0) * balance };
    })
    .filter((r) => r.value > 0.01 || CASH.has(r.currency))
    .sort((a, b) => b.value - a.value);
  const total = rows.reduce((t, r) => t + r.value, 0);
  const cash = rows.find((r) => CASH.has(r.currency));
  return { rows, total, cash, cashShare: cash && total > 0 ? (cash.value / total) * 100 : 0 };
}

const whole = (n: number) => `$${Math.round(n).toLocaleString()}`;
export const centreText = (total: number) => (total >= 1000 ? `$${Math.round(total / 1000)}k` : `$${Math.round(total)}`);

export function ageText(since: number, now: number): string {
  if (!since) return "";
  const s = Math.floor((now - since) / 1000);
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

function Card({ venueId }: { venueId: string }) {
  const balances = useBalances(venueId);
  const prices = usePrices(venueId, portfolioPairs(venueId));
  const [overlay, setOverlay] = useState<string | null>(null);
  const [order, setOrder] = useState<{ currency: string; side: "buy" | "sell"; price: number } | null>(null);
  // Until a read succeeds the balances are not known: no total, not a total of zero.
  const known = Array.isArray(balances.data);
  const list = Array.isArray(balances.data) ? balances.data : [];
  const { rows, total, cash, cashShare } = holdings(list, venueId, prices.data as Record<string, unknown> | undefined);
  const fetching = balances.isFetching;
  const stale = list.length > 0 && balances.isError;
  const share = (v: number) => (total > 0 ? (v / total) * 100 : 0).toFixed(1);

  return (
    <article className="card pf-card" aria-label={venueLabel(venueId)}>
      <header className="pf-head">
        <VenueLogo id={venueId} />
        <strong>{venueLabel(venueId)}</strong>
        <span className="sidebar-fill" />
        {stale && (
          <span className="badge amber" title="Last refresh failed — showing cached data">
            ⚠ stale · {ageText(balances.dataUpdatedAt, Date.now())}
          </span>
        )}
        <button
          type="button"
          disabled={fetching}
          onClick={() => {
            balances.refetch();
            prices.refetch();
          }}
        >
          {fetching ? "…" : "Refresh"}
        </button>
      </header>
      <ErrorBox text={list.length === 0 && balances.isError ? errorText(balances.error) : null} />
      <div className="pf-summary">
        <Donut segments={rows.map((r) => ({ key: r.currency, value: r.value, colour: screenColour(r.currency) }))} total={total}>
          <strong>{known ? centreText(total) : DASH}</strong>
          <small>Total</small>
        </Donut>
        <div>
          <div className="faint">Total Value</div>
          <div className="pf-total">{known ? whole(total) : DASH}</div>
        </div>
      </div>
      {!known ? null : rows.length === 0 && !fetching ? (
        <p className="faint">No balances.</p>
      ) : (
        <ul className="pf-rows">
          {rows.map((r) => {
            const tradable = !CASH.has(r.currency) && r.price !== undefined;
            const toggle = () => setOverlay((o) => (o === r.currency ? null : r.currency));
            return (
              <li
                key={r.currency}
                className={tradable ? "pf-row is-tradable" : "pf-row"}
                role={tradable ? "button" : undefined}
                tabIndex={tradable ? 0 : undefined}
                onClick={tradable ? toggle : undefined}
                onKeyDown={
                  tradable
                    ? (e) => {
                        if (e.key === "Enter" || e.key === " ") {
                          e.preventDefault();
                          toggle();
                        } else if (e.key === "Escape" && overlay === r.currency) setOverlay(null);
                      }
                    : undefined
                }
              >
                <span className="asset-dot" style={{ background: screenColour(r.currency) }} />
                <span>{r.currency}</span>
                <span className="faint">{share(r.value)}%</span>
                <span className="mono">{whole(r.value)}</span>
                {overlay === r.currency && (
                  <div className="pf-trade" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
                    <span>{r.currency}/USD</span>
                    {(["buy", "sell"] as const).map((side) => (
                      <button
                        key={side}
                        type="button"
                        className={side === "buy" ? "buy" : "sell"}
                        onClick={() => {
                          setOrder({ currency: r.currency, side, price: r.price! });
                          setOverlay(null);
                        }}
                      >
                        {side.toUpperCase()}
                      </button>
                    ))}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {cash && (
        <div className="pf-cash">
          <span className="faint">Available Cash</span>
          <strong>
            {whole(cash.value)} {cash.currency}
          </strong>
          <span className="faint">{cashShare.toFixed(1)}% of portfolio</span>
        </div>
      )}
      {order && (
        <OrderDialog venueId={venueId} pair={`${order.currency.toLowerCase()}usd`} side={order.side} refPrice={order.price} onClose={() => setOrder(null)} />
      )}
    </article>
  );
}

export function Portfolios({
  keyStatus,
  enabled,
  focus,
  onSettings,
}: {
  keyStatus: KeyStatus;
  enabled: EnabledMap | undefined;
  focus: string | null;
  onSettings: () => void;
}) {
  const [manager, setManager] = useState(false);
  const connected = connectedVenues(keyStatus);
  const shown = focus ? connected.filter((v) => v.id === focus) : connected.filter((v) => isEnabled(v.id, enabled));
  return (
    <section className="pf-screen">
      <header className="pf-screen-head">
        <div>
          <h2>Portfolios</h2>
          <p className="faint">
            {focus
              ? `Focused on ${venue(focus)?.label ?? focus}`
              : `One card per enabled exchange (${shown.length} of ${connected.length} connected).`}
          </p>
        </div>
        <button type="button" className="primary" title="Rebalance your accounts to a target allocation" disabled={connected.length === 0} onClick={() => setManager(true)}>
          Portfolio Manager
        </button>
      </header>
      {shown.length === 0 ? (
        <div className="pf-empty">
          <p>{connected.length === 0 ? "No exchange connected yet." : "All connected exchanges are disabled. Toggle one on in the sidebar."}</p>
          <button type="button" onClick={onSettings}>
            Go to {inSettings("exchanges")}
          </button>
        </div>
      ) : (
        <div className="pf-grid">
          {shown.map((v) => (
            <Card key={v.id} venueId={v.id} />
          ))}
        </div>
      )}
      {manager && <PortfolioManager onClose={() => setManager(false)} />}
    </section>
  );
}
