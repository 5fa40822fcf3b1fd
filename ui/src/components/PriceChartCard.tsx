import { useEffect, useRef, useState } from "react";
import { LineStyle, type IChartApi, type IPriceLine, type ISeriesApi } from "lightweight-charts";
import { errorText, invoke } from "../bridge";
import { addCandles, baseChart, followWidth } from "../lib/chart";
import { applyIndicators, type Layers } from "../lib/chartLayers";
import { GREEN, RED, grouped, money } from "../lib/format";
import { candlesFromRows, type Candle, type IndicatorKey } from "../lib/indicators";
import { IndicatorLegend, IndicatorPicker, toggled } from "./IndicatorPicker";

export interface PendingOrder {
  side?: string;
  price?: number;
  quantity?: number;
  currency_pair?: string;
}

const TIMEFRAMES = ["1D", "1W", "1M", "3M"];
const BASE_HEIGHT = 220;

export const cardTitle = (pair: string) => `${pair.replace("usd", "").toUpperCase()}/USD`;

export function pendingOrderTitle(o: PendingOrder, pair: string): string {
  const base = (o.currency_pair || pair).replace("usd", "").toUpperCase();
  return `${o.side === "buy" ? "BUY" : "SELL"} ${Number(o.quantity ?? 0) || 0} ${base} @ $${grouped(Number(o.price), 3)}`;
}

export function PriceChartCard({
  pair,
  timeframe: initial = "1W",
  pendingOrder,
  onClose,
}: {
  pair: string;
  timeframe?: string;
  pendingOrder?: PendingOrder;
  onClose?: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const series = useRef<ISeriesApi<"Candlestick"> | null>(null);
  const layers = useRef<Layers>(new Map());
  const orderLine = useRef<IPriceLine | null>(null);
  const candles = useRef<Candle[]>([]);
  const [timeframe, setTimeframe] = useState(initial);
  const [active, setActive] = useState<Set<IndicatorKey>>(new Set());
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [head, setHead] = useState<{ close: number; change: number } | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;

  useEffect(() => {
    const el = box.current!;
    // a few empty slots on the right keep the last time label whole
    const c = baseChart(el, BASE_HEIGHT, { timeScale: { timeVisible: true, secondsVisible: false, rightOffset: 3 } });
    chart.current = c;
    series.current = addCandles(c);
    layers.current = new Map();
    orderLine.current = null;
    candles.current = [];
    const stop = followWidth(c, el);
    return () => {
      stop();
      c.remove();
      chart.current = null;
    };
  }, [pair]);

  useEffect(() => {
    let gone = false;
    setLoading(true);
    setError(null);
    invoke<unknown[]>("fetch_ohlcv", { pair, timeframe })
      .then((rows) => {
        if (gone || !chart.current || !series.current) return;
        const cs = candlesFromRows(rows);
        if (cs.length === 0) return;
        candles.current = cs;
        series.current.setData(cs as never);
        chart.current.timeScale().fitContent();
        const first = cs[0];
        const last = cs[cs.length - 1];
        setHead({ close: last.close, change: ((last.close - first.open) / first.open) * 100 });
        layers.current = applyIndicators(chart.current, layers.current, cs, activeRef.current, BASE_HEIGHT).layers;
        if (pendingOrder && Number.isFinite(Number(pendingOrder.price))) {
          if (orderLine.current) series.current.removePriceLine(orderLine.current);
          orderLine.current = series.current.createPriceLine({
            price: Number(pendingOrder.price),
            color: pendingOrder.side === "buy" ? GREEN : RED,
            lineWidth: 2,
            lineStyle: LineStyle.Dashed,
            axisLabelVisible: true,
            title: pendingOrderTitle(pendingOrder, pair),
          });
        }
      })
      .catch((e) => !gone && setError(errorText(e)))
      .finally(() => !gone && setLoading(false));
    return () => {
      gone = true;
    };
    // The pending order is fixed when the card is made.
  }, [pair, timeframe]);

  const toggle = (k: IndicatorKey) => {
    const next = toggled(active, k);
    setActive(next);
    if (chart.current) layers.current = applyIndicators(chart.current, layers.current, candles.current, next, BASE_HEIGHT).layers;
  };

  return (
    <section className="card chart-card" aria-label={`${cardTitle(pair)} chart`}>
      <header className="chart-head">
        <div>
          <strong>{cardTitle(pair)}</strong>
          {head && (
            <>
              <span className="mono"> {money(head.close)} </span>
              <span className="mono" style={{ color: head.change >= 0 ? GREEN : RED }}>
                {head.change >= 0 ? "▲" : "▼"} {Math.abs(head.change).toFixed(2)}%
              </span>
            </>
          )}
        </div>
        <div className="chart-controls">
          <IndicatorPicker active={active} onToggle={toggle} compact />
          {TIMEFRAMES.map((t) => (
            <button key={t} type="button" className={t === timeframe ? "chip-button is-on" : "chip-button"} onClick={() => setTimeframe(t)}>
              {t}
            </button>
          ))}
          {onClose && (
            <button type="button" aria-label="Close chart" onClick={onClose}>
              ×
            </button>
          )}
        </div>
      </header>
      <IndicatorLegend active={active} />
      {error && <div className="error-box">Chart data failed: {error}</div>}
      <div className="chart-body">
        <div ref={box} className="chart-box" />
        {loading && <div className="chart-overlay">Loading…</div>}
      </div>
    </section>
  );
}
