// Checks on settings values before they are stored: a typed value that is not what the key holds is refused
// with a message instead of reaching the core as 0 or text.
import type { Settings } from "../types";

// The Settings screen's sections as its headings name them; a text that sends the user there names one.
export const SECTIONS = {
  exchanges: "Exchanges",
  safety: "Safety Controls",
  alerts: "Alerts",
  mobile: "Mobile",
  ai: "AI Providers",
  news: "Trusted News Sources",
} as const;
export const inSettings = (section: keyof typeof SECTIONS) => `Settings → ${SECTIONS[section]}`;

export function settingsProblem(s: Settings): string | null {
  const max = s.max_order_usd;
  if (typeof max !== "number" || !Number.isFinite(max) || max < 0)
    return "Max order size must be a number of dollars (0 for no limit).";
  const vol = s.alerts_volume;
  if (typeof vol !== "number" || !Number.isFinite(vol) || vol < 0 || vol > 1) return "Alert volume must be a number from 0 to 1.";
  const port = s.mobile_port;
  if (typeof port !== "number" || !Number.isInteger(port) || port < 0 || port > 65535)
    return "Mobile port must be a whole number from 0 to 65535.";
  return null;
}
