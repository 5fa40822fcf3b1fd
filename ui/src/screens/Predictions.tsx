import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import { cents, centsText, timeToClose } from "../lib/format";
import { inSettings } from "../lib/settings";
import { ErrorBox } from "../components/ErrorBox";
import { MissingVenues } from "../components/MissingVenues";

export interface PredictionMarket {
  id: string;
  title?: string;
  subtitle?: string;
  yes_price?: number;
  no_price?: number;
  yes_ask?: number;
  no_ask?: number;
  volume?: number;
  volume_24h?: number;
  open_interest?: number;
  close_time?: string;
  resolution_criteria?: string;
}

export const CATEGORIES: Array<[string | null, string]> = [
  [null, "All"],
  ["Politics", "Politics"],
  ["Elections", "Elections"],
  ["Crypto", "Crypto"],
  ["Economics", "Economics"],
  ["Financials", "Financials"],
  ["Companies", "Companies"],
  ["Sports", "Sports"],
  ["Entertainment", "Entertainment"],
  ["Climate and Weather", "Climate"],
  ["Science and Technology", "Sci/Tech"],
  ["World", "World"],
  ["Health", "Health"],
];

const REFRESH_MS = 90_000;

export const sidePrice = (m: PredictionMarket, side: "yes" | "no") =>
  side === "yes" ? (m.yes_ask ?? m.yes_price) : (m.no_ask ?? m.no_price);

const numberText = (n: number | undefined) => (typeof n === "number" ? n.toLocaleString() : undefined);

export function Predictions({
  kalshiConnected,
  onSelection,
}: {
  kalshiConnected: boolean;
  onSelection: (s: { category?: string; market?: string }) => void;
}) {
  if (!kalshiConnected) return <p className="faint">Connect Kalshi in {inSettings("exchanges")} to browse prediction markets.</p>;
  return <Markets onSelection={onSelection} />;
}

interface Pending {
  market: PredictionMarket;
  side: "yes" | "no";
  price: number;
}

function Markets({ onSelection }: { onSelection: (s: { category?: string; market?: string }) => void }) {
  const [markets, setMarkets] = useState<PredictionMarket[]>([]);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [category, setCategory] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<PredictionMarket | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [placing, setPlacing] = useState<string | null>(null);
  const [orderError, setOrderError] = useState<string | null>(null);
  const [result, setResult] = useState<Record<string, unknown> | null>(null);
  const seq = useRef(0);
  const filter = useRef({ category, search });
  filter.current = { category, search };

  const load = async () => {
    const mine = ++seq.current;
    setLoading(true);
    setListError(null);
    const f: Record<string, unknown> = { status: "open", limit: 100 };
    if (filter.current.category) f.category = filter.current.category;
    const q = filter.current.search.trim();
    if (q) f.search = q;
    try {
      const r = await invoke<PredictionMarket[]>("list_markets", { platform: "kalshi", filter: f });
      // Only the newest load may replace the list.
      if (mine === seq.current) setMarkets(Array.isArray(r) ? r : []);
    } catch (e) {
      if (mine === seq.current) setListError(errorText(e));
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };

  useEffect(() => {
    load();
    const t = setInterval(load, REFRESH_MS);
    return () => clearInterval(t);
  }, [category, search]);

  useEffect(() => {
    const s: { category?: string; market?: string } = {};
    if (category) s.category = category;
    if (selected?.title) s.market = selected.title;
    onSelection(s);
  }, [category, selected]);

  const buy = (side: "yes" | "no", price: number) => {
    setOrderError(null);
    setResult(null);
    const c = cents(price);
    if (c <= 0 || c >= 100) {
      setOrderError(`${side.toUpperCase()} side has no usable quote (${c}¢). Kalshi limits must be 1–99¢.`);
      return;
    }
    setPending({ market: selected!, side, price });
  };

  const confirm = async () => {
    if (!pending) return;
    setPlacing(pending.market.id);
    setOrderError(null);
    setResult(null);
    try {
      const r = await invoke<Record<string, unknown> | null>("place_order", {
        platform: "kalshi",
        params: {
          side: `buy_${pending.side}`,
          currency_pair: pending.market.id,
          quantity: 1,
          order_type: "limit",
          price: pending.price,
        },
      });
      setResult(r && typeof r === "object" ? r : {});
      setPending(null);
      console.info("[Predictions] order placed", r);
      load();
    } catch (e) {
      setOrderError(errorText(e));
      console.warn("[Predictions] order failed", e);
    } finally {
      setPlacing(null);
    }
  };

  const yes = selected ? sidePrice(selected, "yes") : undefined;
  const no = selected ? sidePrice(selected, "no") : undefined;
  const now = Date.now();

  return (
    <div className="predictions">
      <div className="toolbar">
        <input placeholder="Search markets…" value={search} onChange={(e) => setSearch(e.target.value)} />
        <button type="button" className="small" disabled={loading} onClick={load}>
          {loading ? "…" : "Refresh"}
        </button>
      </div>
      <div className="chips">
        {CATEGORIES.map(([v, label]) => (
          <button type="button" key={label} className={category === v ? "chip-button is-on" : "chip-button"} onClick={() => setCategory(v)}>
            {label}
          </button>
        ))}
      </div>
      <ErrorBox text={listError} />
      <div className="predictions-body">
        <div className="market-list">
          {loading && markets.length === 0 ? (
            <p className="faint">Loading markets…</p>
          ) : markets.length === 0 && listError ? (
            <MissingVenues failed={[{ venue: "kalshi", error: listError }]} />
          ) : markets.length === 0 ? (
            <p className="faint">No markets match.</p>
          ) : (
            markets.map((m) => {
              const close = timeToClose(m.close_time, now);
              const vol = numberText(m.volume);
              const meta = [vol !== undefined ? `vol ${vol}` : "", close ?? ""].filter(Boolean).join(" · ");
              return (
                <button type="button" key={m.id} className={selected?.id === m.id ? "market-row is-current" : "market-row"} onClick={() => setSelected(m)}>
                  <strong>{m.title}</strong>
                  {m.subtitle && <span className="faint">{m.subtitle}</span>}
                  <span className="market-line mono">
                    <span className="up">YES {centsText(sidePrice(m, "yes"))}</span> <span className="down">NO {centsText(sidePrice(m, "no"))}</span>{" "}
                    <span className="faint">{meta}</span>
                  </span>
                </button>
              );
            })
          )}
        </div>
        <div className="market-detail card">
          {!selected ? (
            <p className="faint">Select a market to see details.</p>
          ) : (
            <>
              <h3>{selected.title}</h3>
              {selected.subtitle && <p className="faint">{selected.subtitle}</p>}
              <div className="buy-buttons">
                <button type="button" className="buy" title="Buy 1 YES contract" disabled={yes === undefined || placing !== null} onClick={() => buy("yes", yes!)}>
                  Buy YES <span className="mono">{centsText(yes)}</span>
                </button>
                <button type="button" className="sell" title="Buy 1 NO contract" disabled={no === undefined || placing !== null} onClick={() => buy("no", no!)}>
                  Buy NO <span className="mono">{centsText(no)}</span>
                </button>
              </div>
              {pending && pending.market.id === selected.id && (
                <div className="confirm">
                  Place order: <b>Buy 1 {pending.side.toUpperCase()}</b> at <b>{centsText(pending.price)}</b>?
                  <div className="dialog-buttons">
                    <button type="button" disabled={placing !== null} onClick={() => setPending(null)}>
                      Cancel
                    </button>
                    <button type="button" className="primary" disabled={placing !== null} onClick={confirm}>
                      {placing !== null ? "Placing…" : "Confirm Order"}
                    </button>
                  </div>
                </div>
              )}
              {result && (
                <div className="banner ok">
                  {result.simulated === true
                    ? "✓ Simulated order (Dry Run — nothing was sent to Kalshi)."
                    : `✓ Order placed. ${typeof result.order_id === "string" && result.order_id ? `ID: ${result.order_id}` : ""}`}
                </div>
              )}
              {orderError && <div className="banner bad">{orderError}</div>}
              {selected.volume !== undefined && <p>Volume: {numberText(selected.volume)}</p>}
              {selected.volume_24h !== undefined && <p>24h: {numberText(selected.volume_24h)}</p>}
              {selected.open_interest !== undefined && <p>Open interest: {numberText(selected.open_interest)}</p>}
              {selected.close_time && <p>Closes: {new Date(selected.close_time).toLocaleString()}</p>}
              {selected.resolution_criteria && (
                <>
                  <h4>Resolution criteria</h4>
                  <p>{selected.resolution_criteria}</p>
                </>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
