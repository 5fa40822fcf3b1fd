// Cumulative books of several venues on one price axis, and the crossed-market band between them.
import { num } from "./format";
import type { Book } from "./marketStore";

export interface DepthLevel {
  price: number;
  cum: number;
}

export interface VenueDepth {
  venueId: string;
  bids: DepthLevel[]; // price descending
  asks: DepthLevel[]; // price ascending
  bestBid?: number;
  bestAsk?: number;
  mid?: number;
}

function side(list: unknown, descending: boolean): DepthLevel[] {
  const raw = (Array.isArray(list) ? list : [])
    .map((l) => ({ price: num(l?.price) ?? 0, quantity: num(l?.quantity) ?? 0 }))
    .filter((l) => l.price > 0 && l.quantity > 0)
    .sort((a, b) => (descending ? b.price - a.price : a.price - b.price));
  let cum = 0;
  return raw.map((l) => ({ price: l.price, cum: (cum += l.quantity) }));
}

export function venueDepth(venueId: string, book: Book): VenueDepth | undefined {
  const bids = side(book.bids, true);
  const asks = side(book.asks, false);
  if (bids.length === 0 && asks.length === 0) return undefined;
  const bestBid = num(book.best_bid) ?? bids[0]?.price;
  const bestAsk = num(book.best_ask) ?? asks[0]?.price;
  const mid = bestBid !== undefined && bestAsk !== undefined ? (bestBid + bestAsk) / 2 : (bestBid ?? bestAsk);
  return { venueId, bids, asks, bestBid, bestAsk, mid };
}

export function priceRange(venues: VenueDepth[], zoom: number): { lo: number; hi: number } {
  const mids = venues.map((v) => v.mid).filter((m): m is number => m !== undefined && Number.isFinite(m));
  const prices = venues.flatMap((v) => [...v.bids, ...v.asks].map((l) => l.price));
  const centre = mids.length > 0 ? mids.reduce((a, b) => a + b, 0) / mids.length : undefined;
  const spread = centre === undefined ? 0 : Math.max(0, ...prices.map((p) => Math.abs(p - centre)));
  if (centre !== undefined && spread > 0) return { lo: centre - spread * zoom, hi: centre + spread * zoom };
  return { lo: Math.min(...prices), hi: Math.max(...prices) };
}

export function bidDepthAt(v: VenueDepth, price: number): number {
  let d = 0;
  for (const l of v.bids) if (l.price >= price) d = l.cum;
  return d;
}

export function askDepthAt(v: VenueDepth, price: number): number {
  let d = 0;
  for (const l of v.asks) if (l.price <= price) d = l.cum;
  return d;
}

export interface Arbitrage {
  buyVenue: string; // lowest best ask
  sellVenue: string; // highest best bid
  margin: number; // percent
  from: number;
  to: number;
}

export function arbitrage(venues: VenueDepth[], range: { lo: number; hi: number }): Arbitrage | undefined {
  let bid: VenueDepth | undefined;
  let ask: VenueDepth | undefined;
  for (const v of venues) {
    if (v.bestBid !== undefined && (!bid || v.bestBid > bid.bestBid!)) bid = v;
    if (v.bestAsk !== undefined && (!ask || v.bestAsk < ask.bestAsk!)) ask = v;
  }
  if (!bid || !ask || !(bid.bestBid! > ask.bestAsk!)) return undefined;
  return {
    buyVenue: ask.venueId,
    sellVenue: bid.venueId,
    margin: ((bid.bestBid! - ask.bestAsk!) / ask.bestAsk!) * 100,
    from: Math.max(ask.bestAsk!, range.lo),
    to: Math.min(bid.bestBid!, range.hi),
  };
}

export const ZOOM_DEFAULT = 1.5;
export const zoomIn = (z: number) => Math.max(0.2, z / 1.4);
export const zoomOut = (z: number) => Math.min(8, z * 1.4);

export function depthLabel(v: number): string {
  if (v >= 1000) return `${(v / 1000).toFixed(1)}k`;
  if (v >= 1) return v.toFixed(2);
  return v.toFixed(4);
}

export function priceAxisLabel(v: number): string {
  if (v >= 1000) return `${(v / 1000).toFixed(1)}k`;
  if (v >= 1) return v.toFixed(0);
  return v.toFixed(4);
}

// A smooth path through the points, control points a sixth of the neighbours' difference away.
export function smoothPath(pts: Array<[number, number]>): string {
  if (pts.length === 0) return "";
  let d = `M${pts[0][0].toFixed(1)},${pts[0][1].toFixed(1)}`;
  for (let i = 0; i < pts.length - 1; i++) {
    const p0 = pts[i - 1] ?? pts[i];
    const p1 = pts[i];
    const p2 = pts[i + 1];
    const p3 = pts[i + 2] ?? p2;
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += ` C${c1[0].toFixed(1)},${c1[1].toFixed(1)} ${c2[0].toFixed(1)},${c2[1].toFixed(1)} ${p2[0].toFixed(1)},${p2[1].toFixed(1)}`;
  }
  return d;
}
