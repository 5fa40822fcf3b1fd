import { describe, expect, it } from "vitest";
import { bollinger, candlesFromRows, ema, macd, rsi, sma } from "./indicators";

const series = (n: number, f: (i: number) => number = (i) => i + 1) => {
  const values = Array.from({ length: n }, (_, i) => f(i));
  return { values, times: values.map((_, i) => 1000 + i) };
};

describe("indicators", () => {
  it("averages over the window and starts at its end", () => {
    const { values, times } = series(5);
    expect(sma(values, times, 3)).toEqual([
      { time: 1002, value: 2 },
      { time: 1003, value: 3 },
      { time: 1004, value: 4 },
    ]);
    expect(sma(values, times, 6)).toEqual([]);
  });

  it("seeds the EMA with the simple mean and then smooths", () => {
    const { values, times } = series(4);
    const out = ema(values, times, 3);
    expect(out[0]).toEqual({ time: 1002, value: 2 });
    expect(out[1].value).toBeCloseTo(4 * 0.5 + 2 * 0.5);
    expect(ema(values.slice(0, 2), times, 3)).toEqual([]);
  });

  it.each([
    [13, 0],
    [14, 0],
    [15, 1],
    [20, 6],
  ])("RSI over %i closes has %i points", (n, points) => {
    const { values, times } = series(n, (i) => (i % 2 ? 10 : 11) + i);
    expect(rsi(values, times)).toHaveLength(points);
  });

  it("gives a flat series an RSI of 100 and bands on the middle line", () => {
    const { values, times } = series(30, () => 5);
    expect(rsi(values, times).every((p) => p.value === 100)).toBe(true);
    const b = bollinger(values, times);
    expect(b.middle).toHaveLength(11);
    expect(b.upper.map((p) => p.value)).toEqual(b.middle.map((p) => p.value));
    expect(b.lower.map((p) => p.value)).toEqual(b.middle.map((p) => p.value));
  });

  it("uses the population deviation for the bands", () => {
    const { values, times } = series(20, (i) => (i % 2 ? 1 : 3));
    const b = bollinger(values, times);
    expect(b.middle[0].value).toBe(2);
    expect(b.upper[0].value).toBe(4);
    expect(b.lower[0].value).toBe(0);
  });

  it("starts MACD at the 26th close and its histogram at the 34th", () => {
    const { values, times } = series(25);
    expect(macd(values, times).macd).toEqual([]);
    const long = series(40, (i) => 100 + Math.sin(i / 3) * 5);
    const m = macd(long.values, long.times);
    expect(m.macd[0].time).toBe(1025);
    expect(m.histogram[0].time).toBe(1033);
    expect(m.histogram).toHaveLength(7);
    for (const h of m.histogram) expect(h.color).toBe(h.value >= 0 ? "rgba(16,185,129,0.5)" : "rgba(239,68,68,0.5)");
  });

  it("reads candle rows and drops broken ones", () => {
    expect(candlesFromRows([[1, 2, 3, 1, 2], [2, null, 3, 1, 2], "x", [3, 1, 1, 1]])).toEqual([{ time: 1, open: 2, high: 3, low: 1, close: 2 }]);
    expect(candlesFromRows(null)).toEqual([]);
  });
});
