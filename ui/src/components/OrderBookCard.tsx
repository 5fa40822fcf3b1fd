import { useEffect, useRef, useState, type ReactNode } from "react";
import { fixed, num } from "../lib/format";
import type { Book, BookLevel, FeedStatus } from "../lib/marketStore";
import { FLASH_EVENT, matchHighlights, type FlashRecord } from "../lib/notifications";
import { venueLabel, venueSymbol } from "../lib/venues";
import { OrderDialog } from "./OrderDialog";
import { VenueLogo } from "./VenueLogo";

interface Level {
  price: number;
  quantity: number;
  cum: number;
}

function levels(list: BookLevel[] | undefined, depth: number): Level[] {
  const out: Level[] = [];
  let cum = 0;
  for (const l of (Array.isArray(list) ? list : []).slice(0, depth)) {
    const price = num(l?.price) ?? 0;
    const quantity = num(l?.quantity) ?? 0;
    cum += quantity;
    out.push({ price, quantity, cum });
  }
  return out;
}

export function bestPrices(book: Book | undefined) {
  const firstPrice = (side: BookLevel[] | undefined) => (Array.isArray(side) && side.length > 0 ? num(side[0]?.price) : undefined);
  const bestBid = num(book?.best_bid) ?? firstPrice(book?.bids);
  const bestAsk = num(book?.best_ask) ?? firstPrice(book?.asks);
  const spread = num(book?.spread) ?? (bestBid !== undefined && bestAsk !== undefined ? bestAsk - bestBid : undefined);
  return { bestBid, bestAsk, spread };
}

export const isPerpPair = (pair: string) => /swap|perp/i.test(pair);

// Feed states that need no word on the card.
const HEALTHY = new Set(["connected", "subscribed", "connecting"]);

const FLASH_MS = 6_000;
const FLASH_MAX_AGE_MS = 30_000;

export function OrderBookCard({
  venueId,
  pair,
  book,
  error,
  depth = 4,
  extra,
  feed,
}: {
  venueId: string;
  pair: string;
  book?: Book;
  feed?: FeedStatus;
  error?: string;
  depth?: number;
  extra?: ReactNode;
}) {
  const asks = levels(book?.asks, depth);
  const bids = levels(book?.bids, depth);
  const scale = Math.max(asks.at(-1)?.cum ?? 0, bids.at(-1)?.cum ?? 0, 1e-9);
  const { bestBid, bestAsk, spread } = bestPrices(book);
  const perp = isPerpPair(pair);
  const tradable = !!venueSymbol(pair, venueId);
  const [hover, setHover] = useState<"ask" | "bid" | null>(null);
  const [dialog, setDialog] = useState<"buy" | "sell" | null>(null);
  const [lit, setLit] = useState({ bid: false, ask: false });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const takenTs = useRef<number | null>(null);
  const bestRef = useRef({ bestBid, bestAsk });
  bestRef.current = { bestBid, bestAsk };

  const light = (r: { bid: boolean; ask: boolean }) => {
    if (!r.bid && !r.ask) return false;
    setLit(r);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setLit({ bid: false, ask: false }), FLASH_MS);
    return true;
  };

  useEffect(() => {
    const onFlash = (e: Event) => {
      const d = (e as CustomEvent<FlashRecord>).detail;
      light(matchHighlights(d?.highlights, venueId, perp, bestRef.current.bestBid, bestRef.current.bestAsk));
    };
    window.addEventListener(FLASH_EVENT, onFlash);
    return () => {
      window.removeEventListener(FLASH_EVENT, onFlash);
      if (timer.current) clearTimeout(timer.current);
    };
  }, [venueId, perp]);

  // A card shown, or given its first book, shortly after an alert still picks the alert up.
  useEffect(() => {
    const last = window.__zorveLastFlash;
    if (!last || last.ts === takenTs.current || Date.now() - last.ts > FLASH_MAX_AGE_MS) return;
    if (light(matchHighlights(last.highlights, venueId, perp, bestBid, bestAsk))) takenTs.current = last.ts;
  }, [book, venueId, perp]);

  const askTradable = tradable && bestAsk !== undefined;
  const bidTradable = tradable && bestBid !== undefined;

  const row = (l: Level, side: "ask" | "bid", best: boolean) => (
    <div
      key={`${side}-${l.price}-${l.cum}`}
      className={`ob-row ob-${side}${best && lit[side] ? " is-flash" : ""}`}
      data-testid={best ? `best-${side}` : undefined}
    >
      <span className="ob-bar" style={{ width: `${(l.cum / scale) * 100}%` }} />
      <span className="mono ob-price">{l.price.toFixed(2)}</span>
      <span className="mono">{l.quantity.toFixed(4)}</span>
    </div>
  );

  return (
    <section className="card ob-card" aria-label={`${venueLabel(venueId)} order book`}>
      <header className="ob-head">
        <VenueLogo id={venueId} size={24} />
        <strong>{venueLabel(venueId)}</strong>
        {extra}
      </header>
      {feed && !HEALTHY.has(feed.state ?? "") && (
        <div className="feed-status" role="status">
          Feed {feed.state}
          {feed.message ? `: ${feed.message}` : ""}
        </div>
      )}
      {error ? (
        <div className="error-box">{error}</div>
      ) : !book ? (
        <div className="faint ob-wait">Waiting for stream…</div>
      ) : (
        <>
          <div
            className={`ob-side${hover === "ask" ? " is-hover" : ""}`}
            onMouseEnter={() => askTradable && setHover("ask")}
            onMouseLeave={() => setHover(null)}
          >
            {[...asks].reverse().map((l, i) => row(l, "ask", i === asks.length - 1))}
            {hover === "ask" && (
              <button type="button" className="ob-action buy" onClick={() => setDialog("buy")}>
                BUY
              </button>
            )}
          </div>
          <div className="ob-spread mono">
            <span>{fixed(bestBid, 2)}</span>
            <span className={spread !== undefined && spread < 0 ? "crossed" : ""}>
              spread {fixed(spread, 2)}
            </span>
          </div>
          <div
            className={`ob-side${hover === "bid" ? " is-hover" : ""}`}
            onMouseEnter={() => bidTradable && setHover("bid")}
            onMouseLeave={() => setHover(null)}
          >
            {bids.map((l, i) => row(l, "bid", i === 0))}
            {hover === "bid" && (
              <button type="button" className="ob-action sell" onClick={() => setDialog("sell")}>
                SELL
              </button>
            )}
          </div>
        </>
      )}
      {dialog && (
        <OrderDialog
          venueId={venueId}
          pair={pair}
          side={dialog}
          refPrice={dialog === "buy" ? bestAsk : bestBid}
          bestBid={bestBid}
          bestAsk={bestAsk}
          onClose={() => {
            setDialog(null);
            setHover(null);
          }}
        />
      )}
    </section>
  );
}
