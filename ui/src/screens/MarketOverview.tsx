import { useEffect, useMemo, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { invoke } from "../bridge";
import { MarketChart } from "../components/MarketChart";
import { OpenOrdersPanel } from "../components/OpenOrdersPanel";
import { OrderBookCard } from "../components/OrderBookCard";
import { PairPicker } from "../components/PairPicker";
import { VenueLogo } from "../components/VenueLogo";
import { DASH, GREEN, RED, fundingRateText, money, num, nextSettlementText } from "../lib/format";
import { invalidateInstruments, useInstruments, type Instrument } from "../lib/queries";
import { useLiveQuotes } from "../lib/useLive";
import {
  DEFAULT_SPOT_PAIRS,
  PERP_PAIRS,
  STABLE_QUOTES,
  connectedVenues,
  isEnabled,
  neutralCurrency,
  symbolMap,
  venue,
  type EnabledMap,
  type KeyStatus,
  type Venue,
} from "../lib/venues";
import { Predictions } from "./Predictions";

export interface ViewContext {
  marketTab: string;
  pair?: string;
  category?: string;
  market?: string;
}

export function sectionVenues(status: KeyStatus, enabled: EnabledMap | undefined, focus: string | null): Venue[] {
  const connected = connectedVenues(status).filter((v) => v.id !== "kalshi");
  if (focus && focus !== "kalshi") return connected.filter((v) => v.id === focus);
  return connected.filter((v) => isEnabled(v.id, enabled));
}

export function spotPairs(instruments: Instrument[] | undefined): string[] {
  const added = new Set<string>();
  for (const i of instruments ?? []) {
    if (i.kind !== undefined && i.kind !== null && i.kind !== "spot") continue;
    const base = neutralCurrency(String(i.base ?? "")).toLowerCase();
    const quote = String(i.quote ?? "").toUpperCase();
    if (!/^[a-z]+$/.test(base) || !STABLE_QUOTES.includes(quote)) continue;
    const p = `${base}usd`;
    if (!DEFAULT_SPOT_PAIRS.includes(p)) added.add(p);
  }
  return [...DEFAULT_SPOT_PAIRS, ...[...added].sort()];
}

const NO_VENUE = "No enabled exchange. Toggle one on in the sidebar.";

export function MarketOverview({
  keyStatus,
  enabled,
  focus,
  onContext,
}: {
  keyStatus: KeyStatus;
  enabled: EnabledMap | undefined;
  focus: string | null;
  onContext: (c: ViewContext) => void;
}) {
  const client = useQueryClient();
  const [tab, setTab] = useState<"spot" | "perps" | "predictions">("spot");
  const [spotPair, setSpotPair] = useState(DEFAULT_SPOT_PAIRS[0]);
  const [perpPair, setPerpPair] = useState(PERP_PAIRS[0]);
  const [selection, setSelection] = useState<{ category?: string; market?: string }>({});
  const instruments = useInstruments();
  const venues = sectionVenues(keyStatus, enabled, focus);
  const kalshi = venue("kalshi")!;
  const kalshiConnected = connectedVenues(keyStatus).includes(kalshi) && isEnabled("kalshi", enabled);
  const pairs = useMemo(() => spotPairs(instruments.data), [instruments.data]);
  const statusText = JSON.stringify(keyStatus);

  useEffect(() => {
    invalidateInstruments(client);
  }, [statusText, client]);

  // Start-up time to this screen, read by the window benchmark.
  useEffect(() => {
    performance.mark?.("market-overview-shown");
  }, []);

  useEffect(() => {
    if (tab === "predictions") onContext({ marketTab: tab, ...selection });
    else onContext({ marketTab: tab, pair: tab === "spot" ? spotPair : perpPair });
  }, [tab, spotPair, perpPair, selection.category, selection.market]);

  return (
    <section className="screen market-overview" aria-label="Market Overview">
      <h2>Market Overview</h2>
      <div className="tabs" role="tablist">
        {(
          [
            ["spot", "Spot"],
            ["perps", "Perps"],
            ["predictions", "Predictions"],
          ] as const
        ).map(([k, label]) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} onClick={() => setTab(k)}>
            {label}
          </button>
        ))}
      </div>
      {tab === "spot" &&
        (venues.length === 0 ? <p className="faint">{NO_VENUE}</p> : <Section pair={spotPair} pairs={pairs} onPair={setSpotPair} venues={venues} />)}
      {tab === "perps" && <Perps pair={perpPair} onPair={setPerpPair} venues={venues} />}
      {tab === "predictions" && <Predictions kalshiConnected={kalshiConnected} onSelection={setSelection} />}
      <OpenOrdersPanel venueIds={venues.map((v) => v.id)} />
    </section>
  );
}

function Section({
  pair,
  pairs,
  onPair,
  venues,
  chipVenues,
  funding,
}: {
  pair: string;
  pairs: string[];
  onPair: (p: string) => void;
  venues: Venue[];
  chipVenues?: Venue[];
  funding?: Record<string, FundingRate>;
}) {
  const map = symbolMap(pair, venues);
  const live = useLiveQuotes(map);
  return (
    <>
      <div className="price-row">
        <PairPicker pairs={pairs} value={pair} onChange={onPair} />
        {(chipVenues ?? venues).map((v) => {
          const t = map[v.id] ? live.tickers[v.id] : undefined;
          const price = t ? (num(t.last) ?? num(t.ask)) : undefined;
          return (
            <span key={v.id} className="price-chip" title={v.label} data-testid={`chip-${v.id}`}>
              <VenueLogo id={v.id} size={24} />
              <span className="mono">{price !== undefined ? money(price) : DASH}</span>
            </span>
          );
        })}
      </div>
      <MarketChart pair={pair} venues={venues} />
      <div className="ob-row-wrap">
        {venues
          .filter((v) => map[v.id])
          .map((v) => (
            <OrderBookCard key={v.id} venueId={v.id} pair={pair} book={live.books[v.id]} feed={live.feeds[v.id]} extra={funding ? <FundingChip rate={funding[v.id]} /> : undefined} />
          ))}
      </div>
    </>
  );
}

interface FundingRate {
  pair?: string;
  rate?: number;
  next_funding_time?: number;
}

function FundingChip({ rate }: { rate?: FundingRate }) {
  const r = num(rate?.rate);
  return (
    <span className="funding-chip mono" title="Funding rate · next settlement">
      <span style={{ color: r === undefined ? undefined : r >= 0 ? GREEN : RED }}>{fundingRateText(r)}</span>
      {typeof rate?.next_funding_time === "number" && <span className="faint"> {nextSettlementText(rate.next_funding_time, Date.now())}</span>}
    </span>
  );
}

function Perps({ pair, onPair, venues }: { pair: string; onPair: (p: string) => void; venues: Venue[] }) {
  const perpVenues = venues.filter((v) => symbolMap(pair, [v])[v.id]);
  const map = symbolMap(pair, perpVenues);
  const id = JSON.stringify(map);
  const [rates, setRates] = useState<Record<string, FundingRate>>({});

  useEffect(() => {
    setRates({});
    const pairs = JSON.parse(id) as Record<string, string>;
    if (Object.keys(pairs).length === 0) return;
    let gone = false;
    let seq = 0;
    const load = () => {
      const mine = ++seq;
      invoke<Record<string, FundingRate>>("aggregated_funding_rates", { pairs }).then(
        (r) => !gone && mine === seq && r && typeof r === "object" && setRates(r),
        () => {},
      );
    };
    load();
    const t = setInterval(load, 30_000);
    return () => {
      gone = true;
      clearInterval(t);
    };
  }, [id]);

  if (venues.length === 0) return <p className="faint">{NO_VENUE}</p>;
  if (perpVenues.length === 0)
    return (
      <>
        <div className="price-row">
          <PairPicker pairs={PERP_PAIRS} value={pair} onChange={onPair} />
        </div>
        <p className="faint">None of the enabled exchanges support perpetual swaps for this pair yet. OKX is currently the only platform with perps wired up.</p>
      </>
    );
  return <Section pair={pair} pairs={PERP_PAIRS} onPair={onPair} venues={perpVenues} funding={rates} />;
}
