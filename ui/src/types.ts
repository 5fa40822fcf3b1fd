export type Settings = Record<string, unknown>;

export interface NotificationHighlight {
  platform: string;
  side: "bid" | "ask";
  price: number;
  is_perp: boolean;
}

export interface WatcherNotification {
  title?: string;
  body?: string;
  type?: "alert" | "order" | "error" | "info" | "rule" | "dry_run";
  ts?: number;
  highlights?: NotificationHighlight[];
}

// The core's settings with their defaults, in the core's order; shown until the first answer.
export const DEFAULT_SETTINGS: Settings = {
  paused: false,
  dry_run: true,
  max_order_usd: 0,
  poll_ms: 30000,
  sfox_environment: "staging",
  ai_provider: "claude",
  trusted_sources: [],
  exchanges_enabled: {},
  alerts_popup: true,
  alerts_sound: true,
  alerts_volume: 0.5,
  mobile_enabled: false,
  mobile_port: 7422,
  cloud_server_url: "",
  onboarding_done: false,
};

export const MAX_NOTIFICATIONS = 250;
