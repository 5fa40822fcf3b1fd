// The page-wide query cache and the polled market reads.
import { QueryClient, useQuery } from "@tanstack/react-query";
import { errorText, invoke } from "../bridge";
import { venueLabel } from "./venues";

export function makeQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 5_000,
        gcTime: 10 * 60_000,
        refetchOnWindowFocus: false,
        retry: 1,
      },
    },
  });
}

export interface Order {
  id?: string;
  order_id?: string;
  status?: string;
  side?: string;
  currency_pair?: string;
  quantity?: number;
  price?: number;
  amount?: number;
  fees?: number;
  created_at?: string;
  filled?: number;
  platform?: string;
}

export interface Instrument {
  base?: string;
  quote?: string;
  kind?: string;
  platform?: string;
}

type Extra = { enabled?: boolean };

export interface VenueFailure {
  venue: string;
  error: string;
}

// A list gathered over venues, with the venues that did not answer named rather than dropped.
export interface OrdersRead {
  orders: Order[];
  failed: VenueFailure[];
}

export const ordersKey = (status: "open" | "filled", venueIds: string[]) => ["orders", status, venueIds.join(",")];

// One venue after another, as the core's own gathered reads go. Some venues failing still gives a list (and
// names them); every venue failing is the read's failure, so the rows shown before stay.
export async function readOrders(status: "open" | "filled", venueIds: string[]): Promise<OrdersRead> {
  const orders: Order[] = [];
  const failed: VenueFailure[] = [];
  for (const platform of venueIds) {
    try {
      const r = await invoke<Order[]>("get_orders", { platform, status });
      if (Array.isArray(r)) orders.push(...r.map((o) => ({ ...o, platform: o.platform ?? platform })));
    } catch (e) {
      failed.push({ venue: platform, error: errorText(e) });
    }
  }
  if (venueIds.length > 0 && failed.length === venueIds.length)
    throw failed.length === 1 ? failed[0].error : failed.map((f) => `${venueLabel(f.venue)}: ${f.error}`).join("\n");
  return { orders, failed };
}

export function useOrders(status: "open" | "filled", venueIds: string[], extra: Extra = {}) {
  return useQuery<OrdersRead>({
    queryKey: ordersKey(status, venueIds),
    queryFn: () => readOrders(status, venueIds),
    refetchInterval: 15_000,
    ...extra,
  });
}

export function useInstruments() {
  return useQuery<Instrument[]>({
    queryKey: ["instruments"],
    queryFn: async () => {
      const r = await invoke<Instrument[]>("aggregated_instruments");
      return Array.isArray(r) ? r : [];
    },
    staleTime: 30 * 60_000,
    gcTime: 60 * 60_000,
  });
}

export function useBalances(venueId: string) {
  return useQuery({
    queryKey: ["balances", venueId],
    queryFn: () => invoke<unknown[]>("get_balances", { platform: venueId }),
    refetchInterval: 30_000,
    gcTime: 30 * 60_000,
  });
}

export function usePrices(venueId: string, symbols: string[] | undefined) {
  return useQuery({
    queryKey: ["prices", venueId, symbols ?? []],
    queryFn: async () =>
      symbols && symbols.length > 0 ? invoke<Record<string, unknown>>("get_prices", { platform: venueId, pairs: symbols }) : {},
    refetchInterval: 30_000,
    gcTime: 30 * 60_000,
  });
}

export type CandleMap = Record<string, unknown[]>;

// Two maps with the same entries share one cache entry, whatever their order.
export const pairsText = (pairs: Record<string, string>): string =>
  Object.entries(pairs)
    .map(([v, s]) => `${v}:${s}`)
    .sort()
    .join(",");

const candlesKey = (pairs: Record<string, string>, timeframe: string) => ["ohlcv", timeframe, pairsText(pairs)];
const CANDLES_FRESH_MS = 30_000;

export function peekCandles(client: QueryClient, pairs: Record<string, string>, timeframe: string): CandleMap | undefined {
  return client.getQueryData<CandleMap>(candlesKey(pairs, timeframe));
}

export function fetchCandlesCached(client: QueryClient, pairs: Record<string, string>, timeframe: string): Promise<CandleMap> {
  return client.fetchQuery({
    queryKey: candlesKey(pairs, timeframe),
    queryFn: async () => {
      const r = await invoke<CandleMap>("aggregated_ohlcv", { pairs, timeframe });
      return r && typeof r === "object" ? r : {};
    },
    staleTime: CANDLES_FRESH_MS,
    retry: 1,
  });
}

export const invalidateOrders = (client: QueryClient) => client.invalidateQueries({ queryKey: ["orders"] });
export const invalidateInstruments = (client: QueryClient) => client.invalidateQueries({ queryKey: ["instruments"] });
