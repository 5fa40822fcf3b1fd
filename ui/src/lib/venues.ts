// The interface's fixed description of the venues and its venue-neutral pair form.
import { invoke } from "../bridge";

export interface CredentialField {
  id: string;
  label: string;
  placeholder: string;
  multiline: boolean;
}

export interface EnvChoice {
  keyId: string;
  label: "Environment";
  default: "demo";
  options: Array<{ value: string; label: string }>;
}

export interface Venue {
  id: string;
  label: string;
  hint: string;
  fields: CredentialField[];
  env?: EnvChoice;
  testable: boolean;
  oauth: boolean;
}

const f = (id: string, label: string, placeholder: string, multiline = false): CredentialField => ({
  id,
  label,
  placeholder,
  multiline,
});
const env = (keyId: string): EnvChoice => ({
  keyId,
  label: "Environment",
  default: "demo",
  options: [
    { value: "demo", label: "Demo" },
    { value: "production", label: "Production" },
  ],
});

export const VENUES: Venue[] = [
  { id: "sfox_staging", label: "SFox (Staging)", hint: "api.staging.sfox.com", fields: [f("sfox_staging", "API Key", "stg_3f9a2c...")], testable: false, oauth: false },
  { id: "sfox_prod", label: "SFox (Production)", hint: "api.sfox.com", fields: [f("sfox_prod", "API Key", "live_8d41e7...")], testable: false, oauth: false },
  {
    id: "coinbase",
    label: "Coinbase",
    hint: "Advanced Trade · api.coinbase.com",
    fields: [
      f("coinbase_api_key", "API Key Name", "organizations/{org_id}/apiKeys/{key_id}"),
      f("coinbase_private_key", "Private Key (EC PEM or Ed25519 secret)", "-----BEGIN EC PRIVATE KEY-----\n...  or  base64 Ed25519 secret", true),
    ],
    testable: true,
    oauth: true,
  },
  { id: "kraken", label: "Kraken", hint: "api.kraken.com", fields: [f("kraken_api_key", "API Key", "Kraken API key"), f("kraken_private_key", "Private Key", "Kraken private key (base64)")], testable: false, oauth: false },
  { id: "cryptocom", label: "Crypto.com", hint: "api.crypto.com / Exchange", fields: [f("cryptocom_api_key", "API Key", "Crypto.com API key"), f("cryptocom_secret_key", "Secret Key", "Crypto.com secret key")], testable: true, oauth: false },
  {
    id: "okx",
    label: "OKX",
    hint: "www.okx.com",
    fields: [f("okx_api_key", "API Key", "OKX API key"), f("okx_secret_key", "Secret Key", "OKX secret key"), f("okx_passphrase", "Passphrase", "OKX passphrase")],
    env: env("okx_environment"),
    testable: true,
    oauth: false,
  },
  { id: "binance", label: "Binance", hint: "Spot · api.binance.com", fields: [f("binance_api_key", "API Key", "Binance API key"), f("binance_secret_key", "Secret Key", "Binance secret key")], testable: true, oauth: false },
  {
    id: "bitget",
    label: "Bitget",
    hint: "Spot v2 · api.bitget.com",
    fields: [f("bitget_api_key", "API Key", "Bitget API key"), f("bitget_secret_key", "Secret Key", "Bitget secret key"), f("bitget_passphrase", "Passphrase", "Bitget passphrase")],
    testable: true,
    oauth: false,
  },
  { id: "bitfinex", label: "Bitfinex", hint: "v2 · api.bitfinex.com", fields: [f("bitfinex_api_key", "API Key", "Bitfinex API key"), f("bitfinex_secret_key", "Secret Key", "Bitfinex API secret")], testable: true, oauth: false },
  { id: "bitstamp", label: "Bitstamp", hint: "v2 · www.bitstamp.net", fields: [f("bitstamp_api_key", "API Key", "Bitstamp API key"), f("bitstamp_secret_key", "Secret Key", "Bitstamp API secret")], testable: true, oauth: false },
  {
    id: "kalshi",
    label: "Kalshi",
    hint: "Prediction markets · api.elections.kalshi.com",
    fields: [f("kalshi_api_key_id", "API Key ID", "UUID from Kalshi settings"), f("kalshi_private_key_pem", "Private Key (PEM)", "-----BEGIN PRIVATE KEY-----\n...", true)],
    env: env("kalshi_environment"),
    testable: true,
    oauth: false,
  },
];

const BY_ID = new Map(VENUES.map((v) => [v.id, v]));

export const venue = (id: string): Venue | undefined => BY_ID.get(id);
export const venueLabel = (id: string): string => BY_ID.get(id)?.label ?? id;

const COLOURS: Record<string, string> = {
  sfox_staging: "#3B82F6",
  sfox_prod: "#6366F1",
  okx: "#F97316",
  coinbase: "#0052FF",
  kraken: "#5741D9",
  cryptocom: "#00C2FF",
  binance: "#F0B90B",
  bitget: "#00F0FF",
  bitfinex: "#16B157",
  bitstamp: "#00AA00",
};
export const venueColour = (id: string): string => COLOURS[id] ?? "#9CA3AF";

export type KeyStatus = Record<string, boolean>;

// Which credentials the core holds; a reply that is not a record counts as none.
export async function readKeyStatus(): Promise<KeyStatus> {
  const s = await invoke<KeyStatus | null>("key_status");
  return s && typeof s === "object" ? s : {};
}
export type EnabledMap = Record<string, boolean>;

export const isConnected = (v: Venue, status: KeyStatus): boolean => v.fields.every((fl) => status[fl.id] === true);
export const isEnabled = (id: string, enabled: EnabledMap | undefined): boolean => enabled?.[id] !== false;
export const connectedVenues = (status: KeyStatus): Venue[] => VENUES.filter((v) => isConnected(v, status));

export const DEFAULT_SPOT_PAIRS = ["btcusd", "ethusd", "solusd", "dogeusd", "xrpusd"];
export const PERP_PAIRS = ["BTC-USDT-SWAP", "ETH-USDT-SWAP", "SOL-USDT-SWAP", "DOGE-USDT-SWAP", "XRP-USDT-SWAP"];
export const STABLE_QUOTES = ["USD", "USDT", "USDC", "DAI", "TUSD", "USDD"];

const SPOT_SPLIT = /^([a-z]+?)(usdt|usdc|usd|eth|btc)$/;

// Kraken's own names for two currencies; every other venue, and the pair form, says BTC and DOGE.
const KRAKEN_NAMES: Record<string, string> = { XBT: "BTC", XDG: "DOGE" };
export const neutralCurrency = (code: string): string => KRAKEN_NAMES[code.toUpperCase()] ?? code.toUpperCase();

// The base of a spot pair, or nothing when the pair has no known quote.
function spotBase(pair: string): string | undefined {
  return SPOT_SPLIT.exec(pair.toLowerCase())?.[1];
}

export function venueSymbol(pair: string, venueId: string): string | undefined {
  if (!pair) return undefined;
  const upper = pair.toUpperCase();
  if (upper.endsWith("-SWAP")) {
    if (venueId === "okx") return upper;
    if (venueId === "cryptocom") {
      const m = /^([A-Z]+)-USDT-SWAP$/.exec(upper);
      return m ? `${m[1]}USD-PERP` : undefined;
    }
    return undefined;
  }
  const b = spotBase(pair);
  if (!b) return undefined;
  const B = b.toUpperCase();
  switch (venueId) {
    case "sfox_staging":
    case "sfox_prod":
      return `${b}usd`;
    case "coinbase":
      return `${B}-USD`;
    case "kraken":
      return `${B === "BTC" ? "XBT" : B}USD`;
    case "cryptocom":
      return `${B}_USDT`;
    case "okx":
      return `${neutralCurrency(B)}-USDT`;
    case "binance":
    case "bitget":
      return `${neutralCurrency(B)}USDT`;
    case "bitfinex":
      return `t${neutralCurrency(B)}USD`;
    case "bitstamp":
      return `${neutralCurrency(B).toLowerCase()}usd`;
    default:
      return undefined;
  }
}

export function pairLabel(pair: string): string {
  const upper = pair.toUpperCase();
  if (upper.endsWith("-SWAP")) {
    const rest = upper.slice(0, -"-SWAP".length);
    const parts = rest.split("-");
    return parts.length === 2 ? `${parts[0]} / ${parts[1]} · PERP` : `${rest} · PERP`;
  }
  const lower = pair.toLowerCase();
  for (const q of ["usdt", "usdc", "usd", "eth", "btc"]) {
    if (lower.endsWith(q) && lower.length > q.length)
      return `${lower.slice(0, -q.length).toUpperCase()} / ${q.toUpperCase()}`;
  }
  return upper;
}

export function pairSplit(pair: string): { base: string; quote: string } {
  const upper = pair.toUpperCase();
  const perp = /^([A-Z]+)-(USDT|USDC|USD)-SWAP$/.exec(upper);
  if (perp) return { base: perp[1], quote: perp[2] };
  const spot = /^([A-Z]+?)(USDT|USDC|USD|ETH|BTC)$/.exec(upper);
  if (spot) return { base: spot[1], quote: spot[2] };
  return { base: upper, quote: "USD" };
}

// Venue id -> venue symbol for the venues that trade the pair.
export function symbolMap(pair: string, venues: Venue[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const v of venues) {
    const s = venueSymbol(pair, v.id);
    if (s) out[v.id] = s;
  }
  return out;
}
