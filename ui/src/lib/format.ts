// Number and time texts shared by the screens.

export const DASH = "—";
export const GREEN = "#10B981";
export const RED = "#EF4444";

const money2 = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// A number from a number or numeric text; undefined for anything else.
export function num(v: unknown): number | undefined {
  if (typeof v === "number") return Number.isFinite(v) ? v : undefined;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

export function money(v: unknown): string {
  const n = num(v);
  if (n === undefined) return DASH;
  const text = money2.format(Math.abs(n));
  return n < 0 ? `-$${text}` : `$${text}`;
}

export const fixed = (v: unknown, digits: number): string => {
  const n = num(v);
  return n === undefined ? DASH : n.toFixed(digits);
};

export const qty6 = (v: unknown) => fixed(v, 6);

// Whole cents, halves upward.
export const cents = (dollars: number): number => Math.floor(dollars * 100 + 0.5);

export function centsText(v: unknown): string {
  const n = num(v);
  return n === undefined ? DASH : `${cents(n)}¢`;
}

export const timeOfDay = (ts: number): string => new Date(ts).toLocaleTimeString();

// Grouped, at most `digits` decimals.
export const grouped = (n: number, digits: number): string =>
  n.toLocaleString(undefined, { maximumFractionDigits: digits });

export function fundingRateText(rate: unknown): string {
  const n = num(rate);
  if (n === undefined) return DASH;
  return `${n >= 0 ? "+" : ""}${(n * 100).toFixed(4)}%`;
}

export function nextSettlementText(nextMs: number, nowMs: number): string {
  const d = nextMs - nowMs;
  if (d <= 0) return "now";
  const m = Math.round(d / 60000);
  if (m < 60) return `in ${m}m`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `in ${h}h` : `in ${h}h ${r}m`;
}

export function timeToClose(closeTime: unknown, nowMs: number): string | undefined {
  if (typeof closeTime !== "string" || closeTime === "") return undefined;
  const t = Date.parse(closeTime);
  if (!Number.isFinite(t)) return undefined;
  const left = t - nowMs;
  if (left <= 0) return "closed";
  const d = Math.floor(left / 86_400_000);
  if (d > 7) return new Date(t).toLocaleDateString();
  if (d >= 1) return `${d}d`;
  return `${Math.floor(left / 3_600_000)}h`;
}

// Each word capitalised: "partially_filled" stays one word, "partially filled" gets two capitals.
export const capitalise = (s: string): string => s.replace(/\b([a-z])/g, (c) => c.toUpperCase());
