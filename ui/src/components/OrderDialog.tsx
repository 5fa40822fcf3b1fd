import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import { fixed, money, num } from "../lib/format";
import { inSettings } from "../lib/settings";
import { pairSplit, venueLabel, venueSymbol } from "../lib/venues";
import { VenueLogo } from "./VenueLogo";
import { ErrorBox } from "./ErrorBox";

export interface OrderDialogProps {
  venueId: string;
  pair: string;
  side: "buy" | "sell";
  refPrice?: number;
  bestBid?: number;
  bestAsk?: number;
  onClose: () => void;
}

interface Safety {
  dryRun: boolean;
  max: number;
}

const toNumber = (text: string) => {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) ? n : 0;
};

export const QUANTITY_PLACES = 6;
export const roundQuantity = (q: number) => Number(q.toFixed(QUANTITY_PLACES));

export interface OrderFigures {
  price: number;
  quantity: number;
  value: number;
  overMax: boolean;
  noPrice: boolean;
  reviewable: boolean;
}

// The dialog's arithmetic. A market order is valued at the reference price; with a maximum set and no
// price to value it at, it cannot go out, since the core could not check the maximum either.
export function orderFigures(o: {
  type: "limit" | "market";
  limitText: string;
  amountText: string;
  unit: "usd" | "base";
  refPrice?: number;
  max: number;
  tradable: boolean;
}): OrderFigures {
  const price = o.type === "limit" ? toNumber(o.limitText) : (o.refPrice ?? 0);
  const amount = toNumber(o.amountText);
  // The quantity sent is the one the review shows, to its six places.
  const quantity = roundQuantity(o.unit === "base" ? amount : price !== 0 ? amount / price : 0);
  const value = o.unit === "usd" ? amount : amount * price;
  const overMax = o.max > 0 && value > o.max;
  const noPrice = o.type === "market" && o.max > 0 && !(price > 0);
  const reviewable = quantity > 0 && (o.type === "market" || price > 0) && o.tradable && !overMax && !noPrice;
  return { price, quantity, value, overMax, noPrice, reviewable };
}

export function OrderDialog({ venueId, pair, side, refPrice, bestBid, bestAsk, onClose }: OrderDialogProps) {
  const { base, quote } = pairSplit(pair);
  const symbol = venueSymbol(pair, venueId);
  const label = venueLabel(venueId);
  const [type, setType] = useState<"limit" | "market">("limit");
  const [limitText, setLimitText] = useState(refPrice !== undefined ? String(refPrice) : "");
  const [unit, setUnit] = useState<"usd" | "base">("usd");
  const [amountText, setAmountText] = useState("");
  const [step, setStep] = useState<"form" | "confirm" | "sent">("form");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sentDry, setSentDry] = useState(false);
  // Dry run until the settings say otherwise, so the dialog never reads "live" by accident.
  const [safety, setSafety] = useState<Safety>({ dryRun: true, max: 0 });
  const amountRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let gone = false;
    invoke<Record<string, unknown>>("get_settings").then(
      (s) => {
        if (gone || !s) return;
        setSafety({ dryRun: s.dry_run !== false, max: num(s.max_order_usd) ?? 0 });
      },
      () => {},
    );
    amountRef.current?.focus();
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const fig = orderFigures({ type, limitText, amountText, unit, refPrice, max: safety.max, tradable: !!symbol });
  const asset = unit === "base" ? base : quote;
  const estimate =
    unit === "base"
      ? `≈ ${money(fig.value)}`
      : `≈ ${fig.quantity === 0 ? "0" : fig.quantity.toFixed(QUANTITY_PLACES)} ${base}`;

  const send = async () => {
    setSending(true);
    setError(null);
    const params: Record<string, unknown> = {
      side,
      currency_pair: symbol,
      quantity: fig.quantity,
      order_type: type,
    };
    if (type === "limit") params.price = fig.price;
    try {
      // The core values a market order at refPrice when it checks the maximum.
      const r = await invoke<{ dry_run?: boolean }>("place_manual_order", {
        platform: venueId,
        params,
        refPrice: refPrice ?? null,
      });
      setSentDry(r?.dry_run === true);
      setStep("sent");
    } catch (e) {
      setError(errorText(e));
      setStep("form");
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className={`dialog order-dialog side-${side}`} role="dialog" aria-modal="true" aria-label="Order entry">
        <header className="dialog-head">
          <span className={`badge side-badge-${side}`}>{side === "buy" ? "BUY" : "SELL"}</span>
          <strong className="mono">
            {base}/{quote}
          </strong>
          <span className="dialog-venue">
            <VenueLogo id={venueId} size={24} /> {label}
          </span>
        </header>

        {step === "form" && (
          <div className="dialog-body">
            <div className="faint mono">
              Bid {fixed(bestBid, 2)} · Ask {fixed(bestAsk, 2)}
            </div>
            <div className="field">
              <span>Order type</span>
              <div className="segmented">
                <button type="button" className={type === "limit" ? "is-on" : ""} onClick={() => setType("limit")}>
                  Limit
                </button>
                <button type="button" className={type === "market" ? "is-on" : ""} onClick={() => setType("market")}>
                  Market
                </button>
              </div>
            </div>
            {type === "limit" && (
              <label className="field">
                <span>Limit price ({quote})</span>
                <input type="number" min={0} value={limitText} onChange={(e) => setLimitText(e.target.value)} />
              </label>
            )}
            <div className="field">
              <span>Quantity</span>
              <div className="segmented">
                <button type="button" className={unit === "base" ? "is-on" : ""} onClick={() => setUnit("base")}>
                  {base}
                </button>
                <button type="button" className={unit === "usd" ? "is-on" : ""} onClick={() => setUnit("usd")}>
                  {quote}
                </button>
              </div>
              <input
                ref={amountRef}
                aria-label="Amount"
                type="number"
                min={0}
                placeholder={`Amount in ${asset}`}
                value={amountText}
                onChange={(e) => setAmountText(e.target.value)}
              />
            </div>
            <div className="faint mono">
              {estimate}
              {type === "market" ? " · valued at top of book" : ""}
            </div>
            {!symbol && <div className="error-box">This pair isn’t tradable on {label}.</div>}
            {fig.overMax && (
              <div className="error-box">
                {money(fig.value)} exceeds your Max order size of {money(safety.max)} ({inSettings("safety")}).
              </div>
            )}
            {fig.noPrice && (
              <div className="error-box">
                No price to value this market order against your Max order size; use a limit order.
              </div>
            )}
            <ErrorBox text={error} />
            <div className="dialog-buttons">
              <button type="button" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="primary" disabled={!fig.reviewable} onClick={() => setStep("confirm")}>
                Review order
              </button>
            </div>
          </div>
        )}

        {step === "confirm" && (
          <div className="dialog-body">
            <dl className="review">
              <dt>Action</dt>
              <dd className={`side-text-${side}`}>
                {side === "buy" ? "BUY " : "SELL "}
                {base}
              </dd>
              <dt>Platform</dt>
              <dd>{label}</dd>
              <dt>Type</dt>
              <dd>{type === "limit" ? "Limit" : "Market"}</dd>
              {type === "limit" && (
                <>
                  <dt>Price</dt>
                  <dd className="mono">
                    {fixed(fig.price, 2)} {quote}
                  </dd>
                </>
              )}
              <dt>Quantity</dt>
              <dd className="mono">
                {fig.quantity.toFixed(QUANTITY_PLACES)} {base}
              </dd>
              <dt>Est. value</dt>
              <dd className="mono">{money(fig.value)}</dd>
            </dl>
            <p className={safety.dryRun ? "mode-note dry" : "mode-note live"}>
              {safety.dryRun
                ? "Dry Run is ON — this will be simulated, no real order is sent."
                : `LIVE — a real order will be sent to ${label}.`}
            </p>
            <ErrorBox text={error} />
            <div className="dialog-buttons">
              <button type="button" disabled={sending} onClick={() => setStep("form")}>
                Back
              </button>
              <button type="button" className="primary" disabled={sending} onClick={send}>
                {sending ? "Sending…" : safety.dryRun ? "Confirm (simulate)" : `Confirm & send ${side}`}
              </button>
            </div>
          </div>
        )}

        {step === "sent" && (
          <div className="dialog-body sent">
            <div className="check">✓</div>
            <p>
              {sentDry ? `Simulated ${side} (Dry Run — no real order placed).` : `Order sent to ${label}.`}
            </p>
            <div className="dialog-buttons">
              <button type="button" className="primary" onClick={onClose}>
                Done
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
