// Chart construction shared by the cards and the market chart.
import { CandlestickSeries, ColorType, createChart, type IChartApi } from "lightweight-charts";
import { GREEN, RED } from "./format";

export function baseChart(el: HTMLElement, height: number, extra: Record<string, unknown> = {}): IChartApi {
  return createChart(el, {
    width: el.clientWidth || 600,
    height,
    layout: { background: { type: ColorType.Solid, color: "transparent" }, textColor: "#8FA4BD", fontSize: 10 },
    grid: { vertLines: { color: "rgba(255,255,255,0.04)" }, horzLines: { color: "rgba(255,255,255,0.04)" } },
    rightPriceScale: { borderVisible: false },
    timeScale: { timeVisible: true, secondsVisible: false },
    ...extra,
  });
}

export const addCandles = (chart: IChartApi) =>
  chart.addSeries(CandlestickSeries, {
    upColor: GREEN,
    downColor: RED,
    borderUpColor: GREEN,
    borderDownColor: RED,
    wickUpColor: GREEN,
    wickDownColor: RED,
  });

// Keeps the chart as wide as its container.
export function followWidth(chart: IChartApi, el: HTMLElement): () => void {
  if (typeof ResizeObserver === "undefined") return () => {};
  const ro = new ResizeObserver(() => chart.applyOptions({ width: el.clientWidth }));
  ro.observe(el);
  return () => ro.disconnect();
}
