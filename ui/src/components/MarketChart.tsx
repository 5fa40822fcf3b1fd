import { useEffect, useRef, useState } from "react";
import { CrosshairMode, LineSeries, LineStyle, type IChartApi, type IPriceLine, type ISeriesApi, type SeriesType } from "lightweight-charts";
import { useQueryClient } from "@tanstack/react-query";
import { errorText } from "../bridge";
import { addCandles, baseChart, followWidth } from "../lib/chart";
import { applyIndicators, type Layers } from "../lib/chartLayers";
import { GREEN, RED, money } from "../lib/format";
import { candlesFromRows, type Candle, type IndicatorKey } from "../lib/indicators";
import { fetchCandlesCached, peekCandles, useOrders, type CandleMap, type Order } from "../lib/queries";
import { useLivePrice } from "../lib/useLive";
import { useMenu } from "../lib/useMenu";
import { symbolMap, venueColour, venueLabel, type Venue } from "../lib/venues";
import { DepthView } from "./DepthView";
import { IndicatorLegend, IndicatorPicker, toggled } from "./IndicatorPicker";
import { VenueLogo } from "./VenueLogo";

export const RANGES = [
  { button: "1M", timeframe: "1m", span: 60 },
  { button: "5M", timeframe: "1m", span: 300 },
  { button: "1HR", timeframe: "1m", span: 3_600 },
  { button: "1D", timeframe: "1D", span: 86_400 },
  { button: "1W", timeframe: "1W", span: 604_800 },
  { button: "3M", timeframe: "3M", span: 7_776_000 },
];
export const rangeOf = (button: string) => RANGES.find((r) => r.button === button) ?? RANGES[3];

export const matchKey = (symbol: string) => symbol.toLowerCase().replace(/[^a-z0-9]/g, "");

const HEIGHT = 300;
const REFRESH_MS = 20_000;

// Rows within the span, sorted by time.
function rowsInSpan(rows: unknown, span: number): Candle[] {
  const since = Math.floor(Date.now() / 1000) - span;
  return candlesFromRows(rows)
    .filter((c) => c.time >= since)
    .sort((a, b) => a.time - b.time);
}

const NO_ORDERS: Order[] = [];

// The page's open-orders query: one poll shared with the orders tables, refreshed after a cancel.
function useOpenOrders(venues: Venue[]): Order[] {
  const q = useOrders("open", venues.map((v) => v.id));
  return q.isError ? NO_ORDERS : (q.data?.orders ?? NO_ORDERS);
}

function drawOrderLines(
  orders: Order[],
  series: Map<string, ISeriesApi<SeriesType>>,
  map: Record<string, string>,
  previous: Array<[ISeriesApi<SeriesType>, IPriceLine]>,
) {
  for (const [s, l] of previous) {
    try {
      s.removePriceLine(l);
    } catch {
      // the series went first
    }
  }
  const out: Array<[ISeriesApi<SeriesType>, IPriceLine]> = [];
  for (const [venueId, s] of series) {
    const key = matchKey(map[venueId] ?? "");
    for (const o of orders) {
      if (o.platform !== venueId || typeof o.price !== "number" || !o.currency_pair || matchKey(o.currency_pair) !== key) continue;
      out.push([
        s,
        s.createPriceLine({
          price: o.price,
          color: venueColour(venueId),
          lineWidth: 1,
          lineStyle: LineStyle.Dotted,
          axisLabelVisible: true,
          title: (o.side ?? "").toUpperCase(),
        }),
      ]);
    }
  }
  return out;
}

// Loads now and every 20 s, applying cached candles first. Keyed on the range, not the timeframe sent:
// three ranges share "1m" and each keeps its own span.
function useCandleLoop(map: Record<string, string>, range: (typeof RANGES)[number], apply: (r: CandleMap, cached: boolean) => void, onError: (e: string) => void) {
  const client = useQueryClient();
  const id = JSON.stringify(Object.entries(map).sort());
  const applyRef = useRef(apply);
  applyRef.current = apply;
  const errRef = useRef(onError);
  errRef.current = onError;
  const { button, timeframe } = range;
  useEffect(() => {
    const m = JSON.parse(id) as Array<[string, string]>;
    if (m.length === 0) return;
    const pairs = Object.fromEntries(m);
    let gone = false;
    const load = () => {
      const cached = peekCandles(client, pairs, timeframe);
      if (cached) applyRef.current(cached, true);
      fetchCandlesCached(client, pairs, timeframe).then(
        (r) => !gone && applyRef.current(r, false),
        (e) => !gone && errRef.current(errorText(e)),
      );
    };
    load();
    const t = setInterval(load, REFRESH_MS);
    return () => {
      gone = true;
      clearInterval(t);
    };
  }, [client, id, button, timeframe]);
}

function CompareView({ pair, venues, range }: { pair: string; venues: Venue[]; range: (typeof RANGES)[number] }) {
  const map = symbolMap(pair, venues);
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const series = useRef(new Map<string, ISeriesApi<SeriesType>>());
  const lastTime = useRef(new Map<string, number>());
  // Bars on the time axis the series share, and the pair, range and series the view was last fitted to.
  const axisLength = useRef(0);
  const fitted = useRef("");
  const fittedFresh = useRef(false);
  const lines = useRef<Array<[ISeriesApi<SeriesType>, IPriceLine]>>([]);
  const orders = useOpenOrders(venues);
  const ordersRef = useRef(orders);
  ordersRef.current = orders;
  const mapRef = useRef(map);
  mapRef.current = map;
  const [cross, setCross] = useState<Record<string, number> | null>(null);
  // The price axis widens with its labels; the reset button keeps left of it.
  const [axisWidth, setAxisWidth] = useState(0);

  useEffect(() => {
    const el = box.current!;
    const c = baseChart(el, HEIGHT, { crosshair: { mode: CrosshairMode.Magnet, horzLine: { labelVisible: false, style: LineStyle.Dashed }, vertLine: { style: LineStyle.Dashed } } });
    chart.current = c;
    const stop = followWidth(c, el);
    c.timeScale().subscribeSizeChange((plotWidth) => setAxisWidth(Math.max(0, el.clientWidth - plotWidth)));
    c.subscribeCrosshairMove((p) => {
      if (!p.time) return setCross(null);
      const vals: Record<string, number> = {};
      for (const [v, s] of series.current) {
        const d = p.seriesData.get(s) as { value?: number } | undefined;
        if (d && typeof d.value === "number") vals[v] = d.value;
      }
      setCross(vals);
    });
    return () => {
      stop();
      c.remove();
      chart.current = null;
      series.current = new Map();
    };
  }, []);

  // A new pair or range starts from empty lines: no line may show another range's points.
  useEffect(() => {
    for (const s of series.current.values()) chart.current?.removeSeries(s);
    series.current = new Map();
    lastTime.current = new Map();
    lines.current = [];
  }, [pair, range.button]);

  const fitView = () => {
    if (axisLength.current > 0) chart.current?.timeScale().setVisibleLogicalRange({ from: 0, to: axisLength.current - 1 + 6 });
    else chart.current?.timeScale().fitContent();
  };

  useCandleLoop(
    map,
    range,
    (result, cached) => {
      const c = chart.current;
      if (!c) return;
      const times = new Set<number>();
      const drawn = new Set<string>();
      for (const [venueId, rows] of Object.entries(result)) {
        if (!(venueId in mapRef.current)) continue;
        const pts = rowsInSpan(rows, range.span).map((k) => ({ time: k.time, value: k.close }));
        if (pts.length === 0) continue;
        drawn.add(venueId);
        let s = series.current.get(venueId);
        if (!s) {
          s = c.addSeries(LineSeries, { color: venueColour(venueId), lineWidth: 2, priceLineVisible: false, lastValueVisible: true });
          series.current.set(venueId, s);
        }
        s.setData(pts as never);
        lastTime.current.set(venueId, pts[pts.length - 1].time);
        for (const p of pts) times.add(p.time);
      }
      // A venue with no point in the range has no line, rather than the one it had.
      for (const [venueId, s] of [...series.current]) {
        if (!drawn.has(venueId)) {
          c.removeSeries(s);
          series.current.delete(venueId);
        }
      }
      // Venues' bars may open at different hours, so the shared axis can be longer than any one series.
      axisLength.current = times.size;
      // Fitted when what is shown changes, and once more when fresh bars follow the cached ones; later
      // refreshes keep the user's zoom.
      const shown = `${pair}|${range.button}|${[...series.current.keys()].sort().join(",")}`;
      if (times.size > 0 && (shown !== fitted.current || (!cached && !fittedFresh.current))) {
        fittedFresh.current = shown === fitted.current ? true : !cached;
        fitted.current = shown;
        fitView();
      }
      lines.current = drawOrderLines(ordersRef.current, series.current, mapRef.current, lines.current);
    },
    () => {},
  );

  useEffect(() => {
    lines.current = drawOrderLines(orders, series.current, mapRef.current, lines.current);
  }, [orders]);

  useLivePrice(map, (venueId, price) => {
    const s = series.current.get(venueId);
    const t = lastTime.current.get(venueId);
    if (s && t !== undefined) s.update({ time: t, value: price } as never);
  });

  return (
    <div className="chart-body">
      <div ref={box} className="chart-box" />
      {/* Below the plot, where a legend of many venues covers no line; room is kept for the values. */}
      <div className="chart-legend">
        {venues.map((v) => (
          <div key={v.id} className="readout-row">
            <span className="dot" style={{ background: venueColour(v.id) }} /> {v.label}
            <span className="mono legend-value">{cross && cross[v.id] !== undefined ? money(cross[v.id]) : ""}</span>
          </div>
        ))}
      </div>
      <button
        type="button"
        className="chart-reset"
        style={{ right: axisWidth + 4 }}
        title="Reset view"
        onClick={() => {
          fitView();
          chart.current?.priceScale("right").applyOptions({ autoScale: true });
        }}
      >
        ⟲
      </button>
    </div>
  );
}

function CandleView({
  pair,
  venues,
  venueId,
  range,
  active,
}: {
  pair: string;
  // Every venue the chart shows: the open orders come from the poll the orders panel shares.
  venues: Venue[];
  venueId: string | undefined;
  range: (typeof RANGES)[number];
  active: Set<IndicatorKey>;
}) {
  const symbol = venueId ? symbolMap(pair, [{ id: venueId } as Venue])[venueId] : undefined;
  const map: Record<string, string> = venueId && symbol ? { [venueId]: symbol } : {};
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const series = useRef<ISeriesApi<"Candlestick"> | null>(null);
  const layers = useRef<Layers>(new Map());
  const candles = useRef<Candle[]>([]);
  const shown = useRef(false);
  const windowSet = useRef(false);
  const lines = useRef<Array<[ISeriesApi<SeriesType>, IPriceLine]>>([]);
  const orders = useOpenOrders(venues);
  const ordersRef = useRef(orders);
  ordersRef.current = orders;
  const activeRef = useRef(active);
  activeRef.current = active;
  const [note, setNote] = useState<string | null>(null);
  const [ohlc, setOhlc] = useState<Candle | null>(null);

  useEffect(() => {
    const el = box.current!;
    const c = baseChart(el, HEIGHT);
    chart.current = c;
    series.current = addCandles(c);
    const stop = followWidth(c, el);
    c.subscribeCrosshairMove((p) => {
      const d = series.current && p.time ? (p.seriesData.get(series.current) as Candle | undefined) : undefined;
      setOhlc(d && typeof d.close === "number" ? d : null);
    });
    return () => {
      stop();
      c.remove();
      chart.current = null;
    };
  }, []);

  useEffect(() => {
    candles.current = [];
    shown.current = false;
    windowSet.current = false;
    series.current?.setData([]);
    setNote(venueId ? null : "Select a platform");
  }, [pair, range.button, venueId]);

  const seriesMap = () => new Map<string, ISeriesApi<SeriesType>>(venueId && series.current ? [[venueId, series.current]] : []);

  useCandleLoop(
    map,
    range,
    (result) => {
      if (!chart.current || !series.current || !venueId) return;
      const cs = rowsInSpan(result[venueId], range.span);
      candles.current = cs;
      series.current.setData(cs as never);
      shown.current = cs.length > 0;
      setNote(cs.length === 0 ? "No candle data for this platform" : null);
      if (!windowSet.current && cs.length > 0) {
        windowSet.current = true;
        chart.current.timeScale().setVisibleLogicalRange({ from: 0, to: cs.length - 1 + 6 });
      }
      layers.current = applyIndicators(chart.current, layers.current, cs, activeRef.current, HEIGHT).layers;
      lines.current = drawOrderLines(ordersRef.current, seriesMap(), map, lines.current);
    },
    (e) => !shown.current && setNote(e),
  );

  useEffect(() => {
    if (chart.current) layers.current = applyIndicators(chart.current, layers.current, candles.current, active, HEIGHT).layers;
  }, [active]);

  useEffect(() => {
    lines.current = drawOrderLines(orders, seriesMap(), map, lines.current);
  }, [orders]);

  useLivePrice(map, (_v, price) => {
    const last = candles.current.at(-1);
    if (!last || !series.current) return;
    const next = { ...last, close: price, high: Math.max(last.high, price), low: Math.min(last.low, price) };
    candles.current[candles.current.length - 1] = next;
    series.current.update(next as never);
  });

  const up = ohlc ? ohlc.close >= ohlc.open : true;
  return (
    <div className="chart-body">
      <div ref={box} className="chart-box" />
      {note && <div className="chart-note faint">{note}</div>}
      {venueId && (
        <div className="readout">
          <div className="readout-row">
            <span className="dot" style={{ background: venueColour(venueId) }} /> {venueLabel(venueId)}
            {ohlc && (
              <span className="mono" style={{ color: up ? GREEN : RED }}>
                {" "}
                O {money(ohlc.open)} H {money(ohlc.high)} L {money(ohlc.low)} C {money(ohlc.close)}
              </span>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

function VenuePicker({ venues, value, onChange }: { venues: Venue[]; value?: string; onChange: (id: string) => void }) {
  const { open, setOpen, ref } = useMenu<HTMLSpanElement>();
  return (
    <span className="picker" ref={ref}>
      <button type="button" className="chip-button" onClick={() => setOpen(!open)}>
        {value ? venueLabel(value) : "Platform"} ▾
      </button>
      {open && (
        <div className="picker-menu" role="menu" aria-label="Platforms">
          {venues.map((v) => (
            <button
              type="button"
              key={v.id}
              className={v.id === value ? "picker-item is-current" : "picker-item"}
              onClick={() => {
                onChange(v.id);
                setOpen(false);
              }}
            >
              <VenueLogo id={v.id} size={16} /> {v.label}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

export function MarketChart({ pair, venues }: { pair: string; venues: Venue[] }) {
  const [view, setView] = useState<"compare" | "candles" | "depth">("compare");
  const [button, setButton] = useState("1D");
  const [picked, setPicked] = useState<string | undefined>(venues[0]?.id);
  const [active, setActive] = useState<Set<IndicatorKey>>(new Set());
  const range = rangeOf(button);
  const venueId = picked && venues.some((v) => v.id === picked) ? picked : venues[0]?.id;

  useEffect(() => {
    if (venueId !== picked) setPicked(venueId);
  }, [venueId, picked]);

  return (
    <section className="card market-chart" aria-label="Market chart">
      <div className="chart-controls">
        {(
          [
            ["compare", "Compare"],
            ["candles", "Candles"],
            ["depth", "Market Depth"],
          ] as const
        ).map(([k, label]) => (
          <button key={k} type="button" className={view === k ? "chip-button is-on" : "chip-button"} onClick={() => setView(k)}>
            {label}
          </button>
        ))}
        {view !== "depth" &&
          RANGES.map((r) => (
            <button key={r.button} type="button" className={r.button === button ? "chip-button is-on" : "chip-button"} onClick={() => setButton(r.button)}>
              {r.button}
            </button>
          ))}
        {view === "candles" && (
          <>
            <VenuePicker venues={venues} value={venueId} onChange={setPicked} />
            <IndicatorPicker active={active} onToggle={(k) => setActive(toggled(active, k))} />
          </>
        )}
      </div>
      {view === "candles" && <IndicatorLegend active={active} />}
      {view === "compare" && <CompareView pair={pair} venues={venues} range={range} />}
      {view === "candles" && <CandleView pair={pair} venues={venues} venueId={venueId} range={range} active={active} />}
      {view === "depth" && <DepthView pair={pair} venues={venues} />}
    </section>
  );
}
