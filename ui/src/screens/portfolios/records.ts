// The rebalancing records as the core sends them, and the overlay's pure rules over them.
import { num } from "../../lib/format";

export interface TemplateAsset {
  symbol: string;
  target_weight: number;
  asset_type?: string;
}

export interface AllocationTemplate {
  id: string;
  name: string;
  assets: TemplateAsset[];
  created_at?: string;
  updated_at?: string;
}

export interface DriftRow {
  symbol: string;
  target_weight: number;
  current_weight: number;
  current_usd: number;
  drift: number;
  unlisted?: boolean;
}

export interface PlannedOrder {
  action: "BUY" | "SELL";
  symbol: string;
  asset_type?: string;
  qty: number;
  notional_usd: number;
  price: number;
  est_fee_usd: number;
  drift_before: number;
  drift_after: number;
}

export interface SkippedOrder {
  action: string;
  symbol: string;
  notional_usd: number;
  reason: string;
}

export interface AccountPlan {
  platform: string;
  portfolio_value_usd: number;
  rows?: DriftRow[];
  orders?: PlannedOrder[];
  skipped?: SkippedOrder[];
  has_unlisted?: boolean;
  est_total_fees_usd?: number;
  error?: string | null;
}

export interface OrderRecord {
  action: string;
  symbol: string;
  asset_type?: string;
  qty_ordered?: number;
  notional_usd?: number;
  limit_price?: number;
  fill_price?: number | null;
  qty_filled?: number | null;
  fee_usd?: number | null;
  status: string;
  retries?: number;
  scaled?: boolean;
  error?: string | null;
}

export interface AllocationActual {
  symbol: string;
  target_weight: number;
  actual_weight: number;
  residual_drift: number;
}

export interface AccountResult {
  platform: string;
  portfolio_value_usd?: number;
  orders: OrderRecord[];
  initial_allocations?: AllocationActual[];
  final_allocations?: AllocationActual[];
  total_fees_usd?: number;
  status: string;
  retry_count?: number;
  max_residual_drift?: number;
}

export interface RebalanceSession {
  id: string;
  template_name?: string;
  status: string;
  dry_run?: boolean;
  log_path?: string;
  accounts: AccountResult[];
}

export interface RebalanceEvent {
  session_id?: string;
  kind?: string;
  platform?: string;
  order?: Partial<OrderRecord> | null;
  account_status?: string;
  session_status?: string;
  message?: string;
  ts?: number;
}

// A number from a record field, zero when it is missing or not numeric.
export const n0 = (v: unknown) => num(v) ?? 0;
const whole0 = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const cents0 = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export const dollars = (v: unknown) => `$${whole0.format(n0(v))}`;
export const centsUsd = (v: unknown) => `$${cents0.format(n0(v))}`;
export const statusLabel = (s: string | undefined) =>
  s === "partial" ? "Partial Complete" : s ? s.charAt(0).toUpperCase() + s.slice(1) : "";
export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
// Rounded to `digits`; a value that rounds to zero reads "0.0", never "-0.0".
export function rounded(v: number, digits: number): string {
  const text = v.toFixed(digits);
  return Number(text) === 0 ? (0).toFixed(digits) : text;
}

export const signed = (v: number, digits: number) => {
  const text = rounded(v, digits);
  return Number(text) > 0 ? `+${text}` : text;
};

const ASSET_COLOURS: Record<string, string> = {
  BTC: "#F97316",
  ETH: "#627EEA",
  USD: "#10B981",
  USDT: "#26A17B",
  USDC: "#2775CA",
  SOL: "#A855F7",
  DOGE: "#EAB308",
  XRP: "#0085CB",
  LTC: "#B8B8B8",
  ADA: "#0033AD",
};
const OTHER = "#9CA3AF";

// The Portfolios screen keys by the code as given; the manager upper-cases and also knows DAI.
export const screenColour = (code: string) => ASSET_COLOURS[code] ?? OTHER;
export const managerColour = (symbol: string) => {
  const s = symbol.toUpperCase();
  return s === "DAI" ? "#F5AC37" : (ASSET_COLOURS[s] ?? OTHER);
};

export function driftClass(drift: number): "muted" | "amber" | "red" {
  const m = Math.abs(drift);
  return m < 1 ? "muted" : m <= 5 ? "amber" : "red";
}

export function residualClass(drift: number): "muted" | "amber" | "red" {
  const m = Math.abs(drift);
  return m > 2 ? "red" : m > 1 ? "amber" : "muted";
}

export const ORDER_ICONS: Record<string, string> = {
  queued: "🕓",
  submitted: "➤",
  partial: "◐",
  filled: "✓",
  failed: "✕",
  skipped: "–",
  waiting_sells: "⏳",
};
export const orderIcon = (s: string) => ORDER_ICONS[s] ?? "•";

// Largest weight first; equal weights keep their stored order (sort is stable).
export const byWeight = (assets: TemplateAsset[]) => [...assets].sort((a, b) => n0(b.target_weight) - n0(a.target_weight));

const collator = new Intl.Collator();
export const allocationOrder = (list: AllocationActual[] | undefined) =>
  [...(list ?? [])].sort((a, b) => n0(b.target_weight) - n0(a.target_weight) || collator.compare(a.symbol, b.symbol));

export const usablePlans = (plans: AccountPlan[]) => plans.filter((p) => !p.error);
export const selectedPlans = (plans: AccountPlan[], selected: Set<string>) =>
  plans.filter((p) => !p.error && selected.has(p.platform));

export function provisionalSession(templateName: string, dryRun: boolean, plans: AccountPlan[]): RebalanceSession {
  return {
    id: "pending",
    template_name: templateName,
    status: "running",
    dry_run: dryRun,
    accounts: plans.map((p) => ({
      platform: p.platform,
      portfolio_value_usd: p.portfolio_value_usd,
      total_fees_usd: 0,
      status: "running",
      retry_count: 0,
      max_residual_drift: 0,
      final_allocations: [],
      orders: (p.orders ?? []).map((o) => ({
        action: o.action,
        symbol: o.symbol,
        asset_type: o.asset_type,
        qty_ordered: o.qty,
        notional_usd: o.notional_usd,
        limit_price: o.price,
        status: "queued",
        retries: 0,
        scaled: false,
      })),
    })),
  };
}

export interface Applied {
  session: RebalanceSession;
  line?: string;
  ended?: boolean;
}

// One event laid over the session held at that moment; events of other sessions change nothing.
export function applyEvent(session: RebalanceSession, sessionId: string, e: RebalanceEvent | null | undefined): Applied {
  if (!e || typeof e !== "object" || e.session_id !== sessionId) return { session };
  const platform = e.platform ?? "";
  if (e.kind === "order_update" && e.order && typeof e.order === "object") {
    const o = e.order;
    const accounts = session.accounts.map((a) =>
      a.platform !== platform
        ? a
        : { ...a, orders: a.orders.map((x) => (x.symbol === o.symbol && x.action === o.action ? { ...x, ...o } : x)) },
    );
    return { session: { ...session, accounts }, line: `${platform}  ${o.action ?? ""} ${o.symbol ?? ""} → ${o.status ?? ""}` };
  }
  if (e.kind === "account_update") {
    const status = e.account_status ?? "";
    const accounts = session.accounts.map((a) => (a.platform === platform ? { ...a, status } : a));
    return { session: { ...session, accounts }, line: `${platform}  account ${status}` };
  }
  if (e.kind === "session_update") return { session, line: `session ${e.session_status ?? ""}`, ended: true };
  return { session };
}

export const allOrders = (s: RebalanceSession) => s.accounts.flatMap((a) => a.orders ?? []);
export const countStatus = (orders: OrderRecord[], status: string) => orders.filter((o) => o.status === status).length;
export const sumOf = <T>(list: T[], f: (x: T) => unknown) => list.reduce((t, x) => t + n0(f(x)), 0);

export function asSession(v: unknown): RebalanceSession | null {
  if (!v || typeof v !== "object") return null;
  const s = v as RebalanceSession;
  return typeof s.status === "string" && Array.isArray(s.accounts) ? s : null;
}
