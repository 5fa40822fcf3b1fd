import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import {
  ZOOM_DEFAULT,
  arbitrage,
  askDepthAt,
  bidDepthAt,
  depthLabel,
  priceAxisLabel,
  priceRange,
  smoothPath,
  venueDepth,
  zoomIn,
  zoomOut,
  type VenueDepth,
} from "../lib/depth";
import { GREEN, RED, grouped } from "../lib/format";
import type { Book } from "../lib/marketStore";
import { symbolMap, venueColour, venueLabel, type Venue } from "../lib/venues";

const H = 300;
const M = { l: 10, r: 10, t: 12, b: 24 };
const POLL_MS = 4_000;
const STEPS = 160;

export function DepthView({ pair, venues }: { pair: string; venues: Venue[] }) {
  const map = symbolMap(pair, venues);
  const id = JSON.stringify(Object.entries(map));
  const [books, setBooks] = useState<Record<string, Book>>({});
  const [zoom, setZoom] = useState(ZOOM_DEFAULT);
  const [width, setWidth] = useState(600);
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => el.clientWidth > 0 && setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    const entries = JSON.parse(id) as Array<[string, string]>;
    let gone = false;
    let seq = 0;
    const poll = async () => {
      const mine = ++seq;
      const got = await Promise.all(
        entries.map(([v, s]) =>
          invoke<Book>("get_orderbook", { platform: v, pair: s }).then(
            (b) => [v, b] as const,
            () => null,
          ),
        ),
      );
      // A slow poll that a newer one overtook is dropped.
      if (gone || mine !== seq) return;
      setBooks(Object.fromEntries(got.filter((x): x is readonly [string, Book] => x !== null && !!x[1])));
    };
    setBooks({});
    if (entries.length > 0) poll();
    const t = entries.length > 0 ? setInterval(poll, POLL_MS) : undefined;
    return () => {
      gone = true;
      if (t) clearInterval(t);
    };
  }, [id]);

  const depths = Object.entries(books)
    .map(([v, b]) => venueDepth(v, b))
    .filter((d): d is VenueDepth => d !== undefined);

  const zoomButtons = (
    <div className="depth-zoom">
      <button type="button" title="Zoom out" onClick={() => setZoom(zoomOut)}>
        −
      </button>
      <button type="button" title="Zoom in" onClick={() => setZoom(zoomIn)}>
        +
      </button>
      <button type="button" title="Reset zoom" onClick={() => setZoom(ZOOM_DEFAULT)}>
        ⟲
      </button>
    </div>
  );

  if (depths.length === 0)
    return (
      <div className="chart-body" ref={box}>
        <div className="depth-head">{zoomButtons}</div>
        <div className="faint chart-note">Waiting for order book streams…</div>
      </div>
    );

  const range = priceRange(depths, zoom);
  const inRange = depths.flatMap((d) => [...d.bids, ...d.asks]).filter((l) => l.price >= range.lo && l.price <= range.hi);
  let top = Math.max(0, ...inRange.map((l) => l.cum));
  if (top === 0) top = Math.max(0, ...depths.flatMap((d) => [...d.bids, ...d.asks].map((l) => l.cum)));
  top ||= 1;
  const span = range.hi - range.lo || 1;
  const x = (p: number) => M.l + ((p - range.lo) / span) * (width - M.l - M.r);
  const y = (d: number) => H - M.b - (d / top) * (H - M.t - M.b);
  const mid = (range.lo + range.hi) / 2;
  const sample = (from: number, to: number, f: (p: number) => number): Array<[number, number]> =>
    Array.from({ length: STEPS + 1 }, (_, i) => {
      const p = from + ((to - from) * i) / STEPS;
      return [x(p), y(f(p))];
    });
  const arb = arbitrage(depths, range);
  const band = arb && arb.to > arb.from ? arb : undefined;
  let bandX = band ? [x(band.from), x(band.to)] : undefined;
  if (bandX && bandX[1] - bandX[0] < 3) {
    const c = (bandX[0] + bandX[1]) / 2;
    bandX = [c - 1.5, c + 1.5];
  }
  const pointerPrice = pointer === null ? null : range.lo + ((pointer.x - M.l) / (width - M.l - M.r)) * span;
  const at = (d: VenueDepth) => {
    if (pointerPrice === null) return undefined;
    const b = bidDepthAt(d, pointerPrice);
    if (b > 0) return { side: "bid" as const, v: b };
    const a = askDepthAt(d, pointerPrice);
    return a > 0 ? { side: "ask" as const, v: a } : undefined;
  };
  const shownAny = depths.some((d) => at(d) !== undefined);

  return (
    <div className="chart-body" ref={box}>
      {/* The readouts stand above and below the plot, never over its labels. */}
      <div className="depth-head">
        {arb && (
          <div className="readout-row">
            ARB +{arb.margin.toFixed(2)}% · buy {venueLabel(arb.buyVenue)} / sell {venueLabel(arb.sellVenue)}
          </div>
        )}
        {zoomButtons}
      </div>
      <svg
        width={width}
        height={H}
        role="img"
        aria-label="Market depth"
        onMouseMove={(e) => {
          const r = (e.currentTarget as SVGSVGElement).getBoundingClientRect();
          setPointer({
            x: Math.min(width - M.r, Math.max(M.l, e.clientX - r.left)),
            y: Math.min(H - M.b, Math.max(M.t, e.clientY - r.top)),
          });
        }}
        onMouseLeave={() => setPointer(null)}
      >
        {[0.25, 0.5, 0.75, 1].map((f) => (
          <g key={f}>
            <line x1={M.l} x2={width - M.r} y1={y(top * f)} y2={y(top * f)} stroke="rgba(255,255,255,0.06)" />
            <text x={M.l} y={y(top * f) - 2} fontSize={10} fill="#5B7FA6">
              {depthLabel(top * f)}
            </text>
          </g>
        ))}
        {[range.lo, mid, range.hi].map((p, i) => (
          <text key={i} x={Math.min(width - M.r - 12, Math.max(M.l + 12, x(p)))} y={H - 8} fontSize={10} fill="#5B7FA6" textAnchor="middle">
            {priceAxisLabel(p)}
          </text>
        ))}
        {band &&
          bandX &&
          depths.map((d) => {
            const bidTo = Math.min(band.to, d.bestBid ?? -Infinity);
            const askFrom = Math.max(band.from, d.bestAsk ?? Infinity);
            const fill = (from: number, to: number, f: (p: number) => number) => {
              if (!(to > from)) return null;
              const pts = sample(from, to, f);
              return (
                <path
                  d={`${smoothPath(pts)} L${x(to)},${y(0)} L${x(from)},${y(0)} Z`}
                  fill={venueColour(d.venueId)}
                  opacity={0.28}
                />
              );
            };
            return (
              <g key={`arb-${d.venueId}`}>
                {fill(band.from, bidTo, (p) => bidDepthAt(d, p))}
                {fill(askFrom, band.to, (p) => askDepthAt(d, p))}
              </g>
            );
          })}
        {depths.map((d) => (
          <g key={d.venueId}>
            <path d={smoothPath(sample(range.lo, mid, (p) => bidDepthAt(d, p)))} stroke={venueColour(d.venueId)} strokeWidth={1.6} opacity={0.9} fill="none" />
            <path d={smoothPath(sample(mid, range.hi, (p) => askDepthAt(d, p)))} stroke={venueColour(d.venueId)} strokeWidth={1.6} opacity={0.9} fill="none" />
            {d.mid !== undefined && (
              <line x1={x(d.mid)} x2={x(d.mid)} y1={M.t} y2={H - M.b} stroke={venueColour(d.venueId)} strokeDasharray="3 3" opacity={0.4} />
            )}
          </g>
        ))}
        {band && bandX && (
          <>
            <line x1={bandX[0]} x2={bandX[0]} y1={M.t} y2={H - M.b} stroke={venueColour(band.buyVenue)} strokeWidth={2} />
            <line x1={bandX[1]} x2={bandX[1]} y1={M.t} y2={H - M.b} stroke={venueColour(band.sellVenue)} strokeWidth={2} />
            <text x={(bandX[0] + bandX[1]) / 2} y={M.t + 10} fontSize={11} fill="#E6ECF5" textAnchor="middle">
              ARB +{band.margin.toFixed(2)}%
            </text>
          </>
        )}
        {pointer !== null && pointerPrice !== null && (
          <>
            <line className="crosshair" x1={pointer.x} x2={pointer.x} y1={M.t} y2={H - M.b} stroke="rgba(255,255,255,0.3)" />
            <line className="crosshair" x1={M.l} x2={width - M.r} y1={pointer.y} y2={pointer.y} stroke="rgba(255,255,255,0.3)" />
            {depths.map((d) => {
              const a = at(d);
              return a ? <circle key={d.venueId} cx={pointer.x} cy={y(a.v)} r={3} fill={venueColour(d.venueId)} /> : null;
            })}
          </>
        )}
      </svg>
      {/* Room is kept for the values, so the legend does not reflow under the crosshair. */}
      <div className="chart-legend">
        {depths.map((d) => {
          const a = at(d);
          return (
            <div key={d.venueId} className="readout-row">
              <span className="dot" style={{ background: venueColour(d.venueId) }} /> {venueLabel(d.venueId)}
              <span className="mono legend-value is-short" style={a ? { color: a.side === "bid" ? GREEN : RED } : undefined}>
                {a ? depthLabel(a.v) : ""}
              </span>
            </div>
          );
        })}
        <div className="readout-row mono legend-price">
          {shownAny && pointerPrice !== null ? `$${pointerPrice >= 1 ? grouped(pointerPrice, 2) : pointerPrice.toFixed(6)}` : ""}
        </div>
      </div>
    </div>
  );
}
