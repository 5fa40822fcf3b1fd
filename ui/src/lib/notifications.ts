// Notification list, alert pop-ups, the chime and the hand-over of alert highlights to the order books.
import type { NotificationHighlight, WatcherNotification } from "../types";
import { MAX_NOTIFICATIONS } from "../types";

export const MAX_POPUPS = 5;
export const POPUP_MS = 8_000;

export interface Popup extends WatcherNotification {
  id: string;
}

export interface AlertConfig {
  popup?: unknown;
  sound?: unknown;
  volume?: unknown;
}

export interface FlashRecord {
  highlights: NotificationHighlight[];
  ts: number;
}

declare global {
  interface Window {
    __zorveAlertConfig?: AlertConfig;
    __zorveLastFlash?: FlashRecord;
  }
}

export const FLASH_EVENT = "zorve-ob-flash";
export const TEST_ALERT_EVENT = "__zorve_test_alert";

export const pushNotification = (list: WatcherNotification[], n: WatcherNotification) =>
  [n, ...list].slice(0, MAX_NOTIFICATIONS);

export function popupId(ts: number | undefined): string {
  const chars = "0123456789abcdefghijklmnopqrstuvwxyz";
  let tail = "";
  for (let i = 0; i < 4; i++) tail += chars[Math.floor(Math.random() * chars.length)];
  return `${ts ?? ""}-${tail}`;
}

// 0 for anything that is not a number; limited to 0..1.
export function chimeVolume(v: unknown): number {
  const n = typeof v === "number" ? v : Number(v);
  if (!Number.isFinite(n)) return 0;
  return Math.min(1, Math.max(0, n));
}

let audio: AudioContext | null | undefined;

export function playChime(volume: unknown) {
  if (audio === undefined) {
    try {
      const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      audio = Ctor ? new Ctor() : null;
    } catch {
      audio = null;
    }
  }
  const ctx = audio;
  if (!ctx) return;
  if (ctx.state === "suspended") ctx.resume().catch(() => {});
  const v = chimeVolume(volume);
  if (v === 0) return;
  const t = ctx.currentTime;
  const tone = (freq: number, start: number, len: number, peak: number) => {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.value = freq;
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(peak, start + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.001, start + len);
    osc.connect(gain).connect(ctx.destination);
    osc.start(start);
    osc.stop(start + len + 0.05);
  };
  tone(880, t, 0.35, v);
  tone(1175, t + 0.18, 0.45, 0.9 * v);
}

export function flash(n: WatcherNotification) {
  const record: FlashRecord = { highlights: n.highlights ?? [], ts: n.ts ?? Date.now() };
  window.__zorveLastFlash = record;
  window.dispatchEvent(new CustomEvent(FLASH_EVENT, { detail: record }));
}

// Which sides of a card's book an alert names: a highlight within 0.5 % of the best price on its side.
export function matchHighlights(
  highlights: NotificationHighlight[] | undefined,
  venueId: string,
  perp: boolean,
  bestBid: number | undefined,
  bestAsk: number | undefined,
): { bid: boolean; ask: boolean } {
  const out = { bid: false, ask: false };
  for (const h of highlights ?? []) {
    if (!h || h.platform !== venueId || (h.is_perp ?? false) !== perp) continue;
    const price = Number(h.price);
    if (!(price > 0)) continue;
    const best = h.side === "bid" ? bestBid : h.side === "ask" ? bestAsk : undefined;
    if (best === undefined) continue;
    if (Math.abs(best - price) / price <= 0.005) out[h.side] = true;
  }
  return out;
}
