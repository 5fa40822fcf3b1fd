// The page-wide query cache and the polled market reads.
import { QueryClient, useQuery } from "@tanstack/react-query";
import { invoke } from "../bridge";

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

export const ordersKey = (status: "open" | "filled", venueId?: string | null) => ["orders", status, venueId ?? "all"];

export function useOrders(status: "open" | "filled", venueId?: string | null, extra: Extra = {}) {
  return useQuery<Order[]>({
    queryKey: ordersKey(status, venueId),
    queryFn: async () => {
      const r = venueId
        ? await invoke<Order[]>("get_orders", { platform: venueId, status })
        : await invoke<Order[]>("aggregated_orders", { status });
      return Array.isArray(r) ? r : [];
    },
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
