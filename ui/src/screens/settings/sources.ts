// The assistant's preferred news sources: the built-in list and the user's own.
export interface TrustedSource {
  id: string;
  label: string;
  url: string;
  category: string;
  enabled: boolean;
  custom: boolean;
}

const d = (id: string, label: string, url: string, category: string): TrustedSource => ({ id, label, url, category, enabled: false, custom: false });

export const DEFAULT_SOURCES: TrustedSource[] = [
  d("bloomberg", "Bloomberg", "bloomberg.com", "News"),
  d("reuters", "Reuters", "reuters.com", "News"),
  d("wsj", "Wall Street Journal", "wsj.com", "News"),
  d("ft", "Financial Times", "ft.com", "News"),
  d("cnbc", "CNBC", "cnbc.com", "News"),
  d("investing", "Investing.com", "investing.com", "News"),
  d("yahoo_finance", "Yahoo Finance", "finance.yahoo.com", "Data"),
  d("marketwatch", "MarketWatch", "marketwatch.com", "Data"),
  d("tradingeconomics", "Trading Economics", "tradingeconomics.com", "Macro"),
  d("federalreserve", "Federal Reserve", "federalreserve.gov", "Macro"),
  d("bis", "Bank for Int'l Settlements", "bis.org", "Macro"),
  d("coindesk", "CoinDesk", "coindesk.com", "Crypto"),
  d("cointelegraph", "CoinTelegraph", "cointelegraph.com", "Crypto"),
  d("theblock", "The Block", "theblock.co", "Crypto"),
  d("seeking_alpha", "Seeking Alpha", "seekingalpha.com", "Analysis"),
];

export const asSources = (v: unknown): TrustedSource[] => (Array.isArray(v) ? (v as TrustedSource[]) : []);

export function enabledCount(list: TrustedSource[]): number {
  const defaults = DEFAULT_SOURCES.filter((s) => list.find((e) => e.id === s.id)?.enabled === true).length;
  return defaults + list.filter((s) => s.custom && s.enabled).length;
}

export function statusLine(list: TrustedSource[]): string {
  const n = enabledCount(list);
  if (n === 0) return "No sources enabled — AI uses general knowledge for news.";
  return `${n} source${n === 1 ? "" : "s"} enabled — AI will prioritize these.`;
}

export function toggleDefault(list: TrustedSource[], source: TrustedSource): TrustedSource[] {
  if (list.some((e) => e.id === source.id)) return list.map((e) => (e.id === source.id ? { ...e, enabled: !e.enabled } : e));
  return [...list, { ...source, enabled: true, custom: false }];
}

export function cleanDomain(text: string): string {
  let s = text.trim().toLowerCase();
  s = s.replace(/^https?:\/\//, "").replace(/^www\./, "");
  const slash = s.indexOf("/");
  return slash >= 0 ? s.slice(0, slash) : s;
}

// The list with the new source appended, or the reason it is refused.
export function addCustom(list: TrustedSource[], label: string, domainText: string, now = Date.now()): TrustedSource[] | string {
  const domain = cleanDomain(domainText);
  if (!domain || !domain.includes(".")) return "Enter a valid domain, e.g. example.com";
  if (DEFAULT_SOURCES.some((s) => s.url === domain) || list.some((s) => s.custom && s.url === domain)) return "Already in the list";
  return [...list, { id: `custom_${now}`, label: label.trim() || domain, url: domain, category: "Custom", enabled: true, custom: true }];
}
