// The host's page API, mocked inside the page. Each test file writes its answers in a function of its own that
// runs in the page before the shell (so it must be self-contained) and sets window.__answers; the plumbing of
// window.__CREST__ is here.

// Every credential field of every venue.
export const VENUE_KEYS = [
  "sfox_staging", "sfox_prod", "coinbase_api_key", "coinbase_private_key", "kraken_api_key", "kraken_private_key",
  "cryptocom_api_key", "cryptocom_secret_key", "okx_api_key", "okx_secret_key", "okx_passphrase",
  "binance_api_key", "binance_secret_key", "bitget_api_key", "bitget_secret_key", "bitget_passphrase",
  "bitfinex_api_key", "bitfinex_secret_key", "bitstamp_api_key", "bitstamp_secret_key",
  "kalshi_api_key_id", "kalshi_private_key_pem",
];

// Runs in the page. Commands answer from window.__answers (a value, or a function of the arguments), those in
// `refuse` are refused with their text, and set_pause_state keeps the state and emits the event a moment after
// answering, as the core does. window.__emit raises a core event, window.__calls lists the commands in order and
// window.__update is what the updater finds.
function installHost({ refuse = {}, update = null }) {
  const handlers = new Map();
  const emit = (event, payload) => (handlers.get(event) ?? []).forEach((h) => h(payload));
  window.__emit = emit;
  window.__calls = [];
  window.__answers = {};
  window.__update = update;
  window.__CREST__ = {
    invoke(command, args = {}) {
      window.__calls.push([command, args]);
      if (command in refuse) return Promise.reject(refuse[command]);
      const answers = window.__answers;
      if (command === "set_pause_state") {
        answers.get_pause_state = args.paused;
        setTimeout(() => emit("pause-state-changed", args.paused), 20);
        return Promise.resolve(null);
      }
      if (!(command in answers)) return Promise.reject(`Command ${command} not found`);
      const a = answers[command];
      return Promise.resolve(typeof a === "function" ? a(args) : a);
    },
    host(facility) {
      if (facility === "updater:check") return Promise.resolve(window.__update ?? null);
      if (facility === "app:version") return Promise.resolve("0.1.0");
      return Promise.reject(`\`${facility}\` is not available in this version`);
    },
    listen(event, handler) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return Promise.resolve(() => handlers.set(event, handlers.get(event).filter((h) => h !== handler)));
    },
  };
}

// answers(data) runs in the page after the mock is in place; data and the options must be serialisable.
export async function mockHost(page, answers, { data, refuse, update } = {}) {
  await page.addInitScript(installHost, { refuse, update });
  await page.addInitScript(answers, data);
}
