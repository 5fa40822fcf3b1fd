// Technical indicators over candle closes, oldest first. A point exists only where the indicator is defined.

export interface Candle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface Point {
  time: number;
  value: number;
}

export interface IndicatorDef {
  key: IndicatorKey;
  label: string;
  type: "overlay" | "oscillator";
  colour: string;
}

export type IndicatorKey = "sma20" | "sma50" | "ema12" | "ema26" | "bb" | "rsi" | "macd";

export const INDICATORS: IndicatorDef[] = [
  { key: "sma20", label: "SMA 20", type: "overlay", colour: "#F59E0B" },
  { key: "sma50", label: "SMA 50", type: "overlay", colour: "#8B5CF6" },
  { key: "ema12", label: "EMA 12", type: "overlay", colour: "#06B6D4" },
  { key: "ema26", label: "EMA 26", type: "overlay", colour: "#EC4899" },
  { key: "bb", label: "Bollinger (20, 2)", type: "overlay", colour: "#7AACC4" },
  { key: "rsi", label: "RSI (14)", type: "oscillator", colour: "#7AACC4" },
  { key: "macd", label: "MACD (12, 26, 9)", type: "oscillator", colour: "#06B6D4" },
];

// Rows [time, open, high, low, close] from the core; rows with a missing number are dropped.
export function candlesFromRows(rows: unknown): Candle[] {
  if (!Array.isArray(rows)) return [];
  const out: Candle[] = [];
  for (const r of rows) {
    if (!Array.isArray(r) || r.length < 5) continue;
    // The core writes a non-finite number as null, which must not read as 0.
    const [time, open, high, low, close] = r.slice(0, 5).map((x) => (typeof x === "number" ? x : NaN));
    if ([time, open, high, low, close].every(Number.isFinite)) out.push({ time, open, high, low, close });
  }
  return out;
}

export function sma(values: number[], times: number[], n: number): Point[] {
  const out: Point[] = [];
  let sum = 0;
  for (let i = 0; i < values.length; i++) {
    sum += values[i];
    if (i >= n) sum -= values[i - n];
    if (i >= n - 1) out.push({ time: times[i], value: sum / n });
  }
  return out;
}

// Values indexed like the input; undefined before the first defined index.
function emaSeries(values: number[], n: number): Array<number | undefined> {
  const out: Array<number | undefined> = new Array(values.length).fill(undefined);
  if (values.length < n) return out;
  const k = 2 / (n + 1);
  let prev = values.slice(0, n).reduce((a, b) => a + b, 0) / n;
  out[n - 1] = prev;
  for (let i = n; i < values.length; i++) {
    prev = values[i] * k + prev * (1 - k);
    out[i] = prev;
  }
  return out;
}

const defined = (vals: Array<number | undefined>, times: number[]): Point[] =>
  vals.flatMap((v, i) => (v === undefined ? [] : [{ time: times[i], value: v }]));

export const ema = (values: number[], times: number[], n: number): Point[] => defined(emaSeries(values, n), times);

export function bollinger(values: number[], times: number[], n = 20, k = 2) {
  const upper: Point[] = [];
  const middle: Point[] = [];
  const lower: Point[] = [];
  for (let i = n - 1; i < values.length; i++) {
    const win = values.slice(i - n + 1, i + 1);
    const m = win.reduce((a, b) => a + b, 0) / n;
    const s = Math.sqrt(win.reduce((a, b) => a + (b - m) ** 2, 0) / n);
    upper.push({ time: times[i], value: m + k * s });
    middle.push({ time: times[i], value: m });
    lower.push({ time: times[i], value: m - k * s });
  }
  return { upper, middle, lower };
}

export function rsi(values: number[], times: number[], n = 14): Point[] {
  const out: Point[] = [];
  let avgGain = 0;
  let avgLoss = 0;
  for (let h = 1; h < values.length; h++) {
    const change = values[h] - values[h - 1];
    const gain = change > 0 ? change : 0;
    const loss = change < 0 ? -change : 0;
    if (h <= n) {
      avgGain += gain;
      avgLoss += loss;
      if (h < n) continue;
      avgGain /= n;
      avgLoss /= n;
    } else {
      avgGain = (avgGain * (n - 1) + gain) / n;
      avgLoss = (avgLoss * (n - 1) + loss) / n;
    }
    out.push({ time: times[h], value: avgLoss === 0 ? 100 : 100 - 100 / (1 + avgGain / avgLoss) });
  }
  return out;
}

export interface MacdResult {
  macd: Point[];
  signal: Point[];
  histogram: Array<Point & { color: string }>;
}

export function macd(values: number[], times: number[], fast = 12, slow = 26, sig = 9): MacdResult {
  const f = emaSeries(values, fast);
  const s = emaSeries(values, slow);
  const idx: number[] = [];
  const line: number[] = [];
  for (let i = 0; i < values.length; i++) {
    const a = f[i];
    const b = s[i];
    if (a !== undefined && b !== undefined) {
      idx.push(i);
      line.push(a - b);
    }
  }
  const signal = emaSeries(line, sig);
  const out: MacdResult = { macd: [], signal: [], histogram: [] };
  line.forEach((v, j) => {
    const t = times[idx[j]];
    out.macd.push({ time: t, value: v });
    const sv = signal[j];
    if (sv === undefined) return;
    out.signal.push({ time: t, value: sv });
    const hv = v - sv;
    out.histogram.push({ time: t, value: hv, color: hv >= 0 ? "rgba(16,185,129,0.5)" : "rgba(239,68,68,0.5)" });
  });
  return out;
}
