// jsdom has no canvas: charts are replaced by a recorder of what the code asked them to draw.
export interface FakeSeries {
  kind: string;
  options: Record<string, unknown>;
  pane: number;
  data: unknown[];
  priceLines: Array<Record<string, unknown>>;
}

export interface FakeChart {
  series: FakeSeries[];
  options: Record<string, unknown>;
  stretch: number[];
}

export const charts: FakeChart[] = [];

function makeChart(options: Record<string, unknown>) {
  const state: FakeChart = { series: [], options: { ...options }, stretch: [] };
  charts.push(state);
  const panes = () => {
    const count = Math.max(1, ...state.series.map((s) => s.pane + 1));
    return Array.from({ length: count }, (_, i) => ({
      getSeries: () => state.series.filter((s) => s.pane === i),
      setStretchFactor: (f: number) => (state.stretch[i] = f),
    }));
  };
  return {
    addSeries(def: { kind: string }, opts: Record<string, unknown> = {}, pane = 0) {
      const s: FakeSeries = { kind: def.kind, options: opts, pane, data: [], priceLines: [] };
      state.series.push(s);
      return {
        _s: s,
        setData: (d: unknown[]) => (s.data = d),
        update: (p: unknown) => s.data.push(p),
        createPriceLine: (o: Record<string, unknown>) => {
          s.priceLines.push(o);
          return o;
        },
        removePriceLine: (o: Record<string, unknown>) => (s.priceLines = s.priceLines.filter((x) => x !== o)),
      };
    },
    removeSeries(api: { _s: FakeSeries }) {
      state.series = state.series.filter((s) => s !== api._s);
    },
    panes,
    removePane() {},
    applyOptions: (o: Record<string, unknown>) => Object.assign(state.options, o),
    timeScale: () => ({ fitContent() {}, setVisibleLogicalRange() {}, subscribeSizeChange() {} }),
    priceScale: () => ({ applyOptions() {} }),
    subscribeCrosshairMove() {},
    remove() {},
  };
}

export const lightweightChartsFake = {
  createChart: (_el: unknown, o: Record<string, unknown>) => makeChart(o),
  CandlestickSeries: { kind: "Candlestick" },
  LineSeries: { kind: "Line" },
  HistogramSeries: { kind: "Histogram" },
  ColorType: { Solid: "solid" },
  LineStyle: { Solid: 0, Dotted: 1, Dashed: 2 },
  CrosshairMode: { Normal: 0, Magnet: 1 },
};
