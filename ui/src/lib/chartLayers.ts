// Draws the active indicators onto a chart as series and panes.
import { HistogramSeries, LineSeries, LineStyle, type IChartApi, type ISeriesApi, type SeriesType } from "lightweight-charts";
import { INDICATORS, bollinger, ema, macd, rsi, sma, type Candle, type IndicatorKey } from "./indicators";

export type Layers = Map<IndicatorKey, ISeriesApi<SeriesType>[]>;

const OSCILLATOR_PANE_HEIGHT = 130;

const line = (colour: string, extra: Record<string, unknown> = {}) => ({
  color: colour,
  lineWidth: 2 as const,
  priceLineVisible: false,
  lastValueVisible: false,
  ...extra,
});

// Returns the new layers and the height the chart should take.
export function applyIndicators(
  chart: IChartApi,
  previous: Layers,
  candles: Candle[],
  active: Set<IndicatorKey>,
  baseHeight: number,
): { layers: Layers; height: number } {
  for (const list of previous.values())
    for (const s of list) {
      try {
        chart.removeSeries(s);
      } catch {
        // already gone with its chart
      }
    }
  // Panes left without series go too, so that new oscillators start right below the candles.
  for (let i = chart.panes().length - 1; i > 0; i--) if (chart.panes()[i].getSeries().length === 0) chart.removePane(i);

  const layers: Layers = new Map();
  const times = candles.map((c) => c.time);
  const closes = candles.map((c) => c.close);
  const ordered = [...INDICATORS.filter((d) => d.type === "overlay"), ...INDICATORS.filter((d) => d.type === "oscillator")];
  let oscillators = 0;
  for (const def of ordered) {
    if (!active.has(def.key)) continue;
    if (def.type === "oscillator") oscillators++;
    if (candles.length === 0) continue;
    const added: ISeriesApi<SeriesType>[] = [];
    const add = (data: Array<{ time: number; value: number }>, opts: Record<string, unknown>, pane = 0) => {
      const s = chart.addSeries(LineSeries, opts, pane);
      s.setData(data as never);
      added.push(s);
      return s;
    };
    switch (def.key) {
      case "sma20":
        add(sma(closes, times, 20), line(def.colour));
        break;
      case "sma50":
        add(sma(closes, times, 50), line(def.colour));
        break;
      case "ema12":
        add(ema(closes, times, 12), line(def.colour));
        break;
      case "ema26":
        add(ema(closes, times, 26), line(def.colour));
        break;
      case "bb": {
        const b = bollinger(closes, times);
        add(b.upper, line(def.colour, { lineWidth: 1 }));
        add(b.middle, line(def.colour, { lineWidth: 1, lineStyle: LineStyle.Dashed }));
        add(b.lower, line(def.colour, { lineWidth: 1 }));
        break;
      }
      case "rsi": {
        const pane = chart.panes().length;
        const s = add(rsi(closes, times), line(def.colour), pane);
        s.createPriceLine({ price: 70, color: "rgba(239,68,68,0.4)", lineWidth: 1, lineStyle: LineStyle.Dashed, axisLabelVisible: true, title: "" });
        s.createPriceLine({ price: 30, color: "rgba(16,185,129,0.4)", lineWidth: 1, lineStyle: LineStyle.Dashed, axisLabelVisible: true, title: "" });
        break;
      }
      case "macd": {
        const pane = chart.panes().length;
        const m = macd(closes, times);
        const h = chart.addSeries(HistogramSeries, { priceLineVisible: false, lastValueVisible: false }, pane);
        h.setData(m.histogram as never);
        added.push(h);
        add(m.macd, line(def.colour), pane);
        add(m.signal, line("#F59E0B"), pane);
        break;
      }
    }
    layers.set(def.key, added);
  }
  const height = baseHeight + OSCILLATOR_PANE_HEIGHT * oscillators;
  chart.applyOptions({ height });
  const panes = chart.panes();
  if (panes.length > 1) panes.forEach((p, i) => p.setStretchFactor(i === 0 ? 3 : 1));
  return { layers, height };
}
