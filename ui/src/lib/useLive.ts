// View-level holds on the market-data store.
import { useEffect, useRef, useState } from "react";
import { marketStore } from "../bridge";
import { num } from "./format";
import { mapIdentity, streamKey, type Book, type FeedStatus, type Ticker } from "./marketStore";

export interface LiveQuotes {
  tickers: Record<string, Ticker>;
  books: Record<string, Book>;
  feeds: Record<string, FeedStatus>;
}

function snapshot(map: Record<string, string>): LiveQuotes {
  const s = marketStore();
  const out: LiveQuotes = { tickers: {}, books: {}, feeds: {} };
  for (const [v, sym] of Object.entries(map)) {
    const t = s.latestTicker(v, sym);
    const b = s.latestBook(v, sym);
    const f = s.feedStatus(v);
    if (t) out.tickers[v] = t;
    if (b) out.books[v] = b;
    if (f) out.feeds[v] = f;
  }
  return out;
}

// Holds every stream of the map while the view shows it. Bursts are folded into one render per frame.
export function useLiveQuotes(map: Record<string, string>): LiveQuotes {
  const id = mapIdentity(map);
  const mapRef = useRef(map);
  mapRef.current = map;
  const [quotes, setQuotes] = useState<LiveQuotes>(() => snapshot(map));

  useEffect(() => {
    const current = mapRef.current;
    const entries = Object.entries(current);
    if (entries.length === 0) {
      setQuotes({ tickers: {}, books: {}, feeds: {} });
      return;
    }
    const s = marketStore();
    entries.forEach(([v, sym]) => s.acquire(v, sym));
    const keys = new Set(entries.map(([v, sym]) => streamKey(v, sym)));
    setQuotes(snapshot(current));
    let frame: number | null = null;
    const later = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        setQuotes(snapshot(current));
      });
    };
    const off = s.onChange((key) => keys.has(key) && later());
    const offStatus = s.onStatus((venueId) => venueId in current && later());
    return () => {
      off();
      offStatus();
      if (frame !== null) cancelAnimationFrame(frame);
      entries.forEach(([v, sym]) => s.release(v, sym));
    };
  }, [id]);

  return quotes;
}

// Calls back with each new positive last price (ask when there is no last) of the map's venues.
export function useLivePrice(map: Record<string, string>, cb: (venueId: string, price: number) => void) {
  const id = mapIdentity(map);
  const mapRef = useRef(map);
  mapRef.current = map;
  const cbRef = useRef(cb);
  cbRef.current = cb;

  useEffect(() => {
    const entries = Object.entries(mapRef.current);
    if (entries.length === 0) return;
    const s = marketStore();
    const byKey = new Map(entries.map(([v, sym]) => [streamKey(v, sym), [v, sym] as const]));
    const last = new Map<string, number>();
    entries.forEach(([v, sym]) => s.acquire(v, sym));
    const off = s.onChange((key) => {
      const e = byKey.get(key);
      if (!e) return;
      const t = s.latestTicker(e[0], e[1]);
      const price = t ? (t.last !== undefined && t.last !== null ? num(t.last) : num(t.ask)) : undefined;
      if (price === undefined || !(price > 0) || last.get(e[0]) === price) return;
      last.set(e[0], price);
      cbRef.current(e[0], price);
    });
    return () => {
      off();
      entries.forEach(([v, sym]) => s.release(v, sym));
    };
  }, [id]);
}
