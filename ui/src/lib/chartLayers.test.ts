import { describe, expect, it } from "vitest";
import { createChart } from "lightweight-charts";
import { charts } from "../test/fakeCharts";
import { applyIndicators } from "./chartLayers";
import type { IndicatorKey } from "./indicators";

const candles = Array.from({ length: 60 }, (_, i) => ({ time: i, open: 100 + i, high: 102 + i, low: 99 + i, close: 101 + i }));

describe("indicator layering", () => {
  it("adds oscillator panes below the candles and takes them away again", () => {
    const chart = createChart(document.createElement("div"), { height: 220 });
    chart.addSeries({ kind: "Candlestick" } as never, {});
    const state = charts[0];
    const on = new Set<IndicatorKey>(["macd", "rsi", "bb"]);
    let r = applyIndicators(chart, new Map(), candles, on, 220);
    expect(r.height).toBe(480);
    expect(state.options.height).toBe(480);
    expect(state.stretch).toEqual([3, 1, 1]);
    expect(state.series.filter((s) => s.pane === 0)).toHaveLength(4);
    expect(state.series.find((s) => s.pane === 1)?.priceLines.map((l) => l.price)).toEqual([70, 30]);
    expect(state.series.filter((s) => s.pane === 2).map((s) => s.kind)).toEqual(["Histogram", "Line", "Line"]);

    r = applyIndicators(chart, r.layers, candles, new Set(), 220);
    expect(r.height).toBe(220);
    expect(state.series).toHaveLength(1);
    expect(applyIndicators(chart, r.layers, [], new Set<IndicatorKey>(["sma20"]), 300).layers.size).toBe(0);
  });
});
