// The chat thread: its messages, the stored copy, the history sent with each turn, the quick answers.

export interface PendingOrder {
  side?: string;
  price?: number;
  quantity?: number;
  currency_pair?: string;
}

export interface ChartData {
  pair?: string;
  timeframe?: string;
  label?: string;
  current_price?: number;
  pending_order?: PendingOrder | null;
}

export interface ChatMessage {
  id: number;
  role: "user" | "assistant" | "system";
  text?: string;
  provider?: string;
  chartData?: ChartData | null;
  ts: number;
  error?: boolean;
  // A failure while the chosen provider had no key stored: the provider's id.
  missingKey?: string;
  welcome?: boolean;
  wizard?: string;
}

export interface ChatReply {
  text?: string;
  provider?: string;
  chart_data?: ChartData | null;
}

export const HISTORY_KEY = "zorve_chat_history";
export const STORED_MAX = 100;
export const HISTORY_MAX = 20;

export const PROVIDERS = [
  { id: "claude", name: "Claude", accent: "#C56A47" },
  { id: "openai", name: "OpenAI", accent: "#10A37F" },
  { id: "gemini", name: "Gemini", accent: "#4285F4" },
] as const;

const LOADED_AT = Date.now();
export const welcomeMessage = (): ChatMessage => ({ id: 1, role: "assistant", welcome: true, provider: "claude", ts: LOADED_AT });

export function readThread(stored: string | null): ChatMessage[] {
  if (stored === null) return [welcomeMessage()];
  try {
    const v: unknown = JSON.parse(stored);
    if (Array.isArray(v) && v.length > 0) return v.filter((m): m is ChatMessage => !!m && typeof m === "object" && typeof m.role === "string");
  } catch {
    // unreadable: start afresh
  }
  return [welcomeMessage()];
}

export const storedForm = (thread: ChatMessage[]) => JSON.stringify(thread.filter((m) => !m.wizard).slice(-STORED_MAX));

const hasText = (m: ChatMessage) => typeof m.text === "string" && m.text.trim() !== "";

// Welcome, builder and failure messages never reach the model.
export function historyOf(before: ChatMessage[]) {
  return before
    .filter((m) => (m.role === "user" || m.role === "assistant") && hasText(m))
    .slice(-HISTORY_MAX)
    .map((m) => ({ role: m.role, content: m.text! }));
}

export function retryTarget(thread: ChatMessage[]): number {
  for (let i = thread.length - 1; i >= 0; i--) if (thread[i].role === "user" && hasText(thread[i])) return i;
  return -1;
}

export const YES_TEXT = "Yes, place the order.";
export const NO_TEXT = "No — cancel, do not place the order.";

const PLACE = /shall i place it\??/i;
const PLACE_AT_END = /\s*shall i place it\??\s*$/i;

export interface QuickRoute {
  id: "place-confirm";
  shown: string;
}

export function quickRoute(m: ChatMessage): QuickRoute | null {
  if (m.role !== "assistant" || m.error || typeof m.text !== "string" || !PLACE.test(m.text)) return null;
  return { id: "place-confirm", shown: m.text.replace(PLACE_AT_END, "").trimEnd() };
}

// A resend of these could place an order a second time, so Retry asks first.
const ORDER_WORDS = /\b(buy|sell|place|order|submit|trade)\b/i;
export const asksForOrder = (text: string) => text.trim() === YES_TEXT || ORDER_WORDS.test(text);

export function progressLabel(p: unknown): string {
  const e = (p && typeof p === "object" ? p : {}) as { stage?: unknown; label?: unknown };
  if (typeof e.label === "string" && e.label !== "") return e.label;
  return e.stage === "thinking" ? "Thinking…" : "Working…";
}

export function firstKeyed(status: Record<string, boolean>): string {
  return PROVIDERS.find((p) => status[p.id] === true)?.id ?? "claude";
}
export const anyAiKey = (status: Record<string, boolean>) => PROVIDERS.some((p) => status[p.id] === true);
