// The built screens in Debian's Chromium with all eleven venues connected, at the window's default and
// smallest size: what must stay in view and apart, and a screenshot of every screen for a look by eye.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shotPath, showChat, uncovered, useBrowser } from "./harness.mjs";
import { VENUE_KEYS, mockHost } from "./host.mjs";

const SIZES = [
  ["1280x800", { width: 1280, height: 800 }],
  ["1024x640", { width: 1024, height: 640 }],
];

// Every credential field of every venue, and one AI provider.
const KEY_FIELDS = [...VENUE_KEYS, "claude"];

// The host's answers with every venue connected. Daily bars open at 16:00 UTC on OKX and at 00:00
// elsewhere, and a bar's close is 60000 plus its day, so a value under the crosshair tells which day it is.
function answers(keyFields) {
  const now = Math.floor(Date.now() / 1000);
  const today = Math.floor(now / 86400) * 86400;
  const daily = (venue) =>
    Array.from({ length: 90 }, (_, i) => {
      const c = 60000 + i;
      return [today - (89 - i) * 86400 + (venue === "okx" ? 57600 : 0), c - 5, c + 10, c - 10, c];
    });
  const intraday = (venue, step) =>
    Array.from({ length: 60 }, (_, i) => {
      const c = 64000 + Math.sin(i / 5 + venue.length) * 200;
      return [now - (60 - i) * step, c - 20, c + 40, c - 40, c];
    });
  // OKX's ask sits under Kraken's bid: a crossed market to buy on OKX and sell on Kraken.
  const book = (venue) => {
    const mid = venue === "okx" ? 63990 : venue === "kraken" ? 64110 : 64000 + (venue.length % 5) * 8;
    const levels = (sign) => Array.from({ length: 12 }, (_, i) => ({ price: mid + sign * (5 + i * 6), quantity: 0.2 + i * 0.15 }));
    return { bids: levels(-1), asks: levels(1) };
  };
  const hour = 3600000;
  const orders = [
    { id: "o1", platform: "okx", side: "buy", currency_pair: "BTC-USDT", quantity: 0.05, price: 61250.5, status: "live", created_at: new Date(Date.now() - 2 * hour).toISOString() },
    { id: "o2", platform: "kraken", side: "sell", currency_pair: "XBTUSD", quantity: 0.2, price: 66800, status: "partially_filled", filled: 0.05, created_at: new Date(Date.now() - 26 * hour).toISOString() },
    { id: "o3", platform: "coinbase", side: "buy", currency_pair: "ETH-USD", quantity: 1.5, price: 3120, status: "open", created_at: new Date(Date.now() - 50 * hour).toISOString() },
  ];
  const filled = [
    { id: "f1", platform: "binance", side: "buy", currency_pair: "BTCUSDT", quantity: 0.01, price: 63900, amount: 639, fees: 0.64, status: "filled", created_at: new Date(Date.now() - 5 * hour).toISOString() },
    { id: "f2", platform: "bitstamp", side: "sell", currency_pair: "ethusd", quantity: 0.5, price: 3180, amount: 1590, fees: 1.2, status: "filled", created_at: new Date(Date.now() - 30 * hour).toISOString() },
  ];
  const rules = [
    { id: "r1", name: "Buy the dip on Kraken", type: "price_trigger", active: true, platform: "kraken", trigger: { asset: "XBTUSD", condition: "price_below", value: 58000 }, action: { type: "place_order", side: "buy", currency_pair: "XBTUSD", order_type: "market", quantity_mode: "fixed", quantity: 0.01 } },
    { id: "r2", name: "OKX / Kraken spread", type: "spread_trigger", active: true, platform: "okx", trigger: { condition: "ask_lt_bid", value: 0.1 }, action: { type: "notify" } },
    { id: "r3", name: "Weekly ETH", type: "schedule_trigger", active: false, platform: "coinbase", trigger: { cron: "0 9 * * 1" }, action: { type: "place_order", side: "buy", currency_pair: "ETH-USD", order_type: "market", quantity_mode: "fixed_usd", budget_value: 100 } },
  ];
  window.__answers = {
    get_pause_state: false,
    get_settings: { dry_run: true, max_order_usd: 0, sfox_environment: "staging", onboarding_done: true, mobile_enabled: true },
    key_status: Object.fromEntries(keyFields.map((k) => [k, true])),
    ws_subscribe: null,
    ws_unsubscribe: null,
    aggregated_instruments: [
      { base: "XBT", quote: "USD", platform: "kraken" },
      { base: "XBT", quote: "USDT", platform: "kraken" },
      { base: "ETH", quote: "USD", platform: "kraken" },
      { base: "PEPE", quote: "USDT", platform: "okx" },
    ],
    aggregated_ohlcv: ({ pairs, timeframe }) =>
      Object.fromEntries(Object.keys(pairs).map((v) => [v, timeframe === "3M" ? daily(v) : intraday(v, timeframe === "1m" ? 60 : 900)])),
    fetch_ohlcv: () => intraday("okx", 3600),
    get_orderbook: ({ platform }) => book(platform),
    aggregated_funding_rates: ({ pairs }) => Object.fromEntries(Object.keys(pairs).map((v) => [v, { rate: 0.0001, next_funding_time: Date.now() + 3 * hour }])),
    get_orders: ({ platform, status }) => (status === "open" ? orders : filled).filter((o) => o.platform === platform),
    get_balances: () => [
      { currency: "USD", balance: 12500 },
      { currency: "BTC", balance: 0.42 },
      { currency: "ETH", balance: 3.1 },
    ],
    get_prices: ({ pairs }) => Object.fromEntries((pairs ?? []).map((p) => [p, { last: /eth/i.test(p) ? 3150 : /btc|xbt/i.test(p) ? 64000 : 1.2 }])),
    get_account_value: null,
    list_markets: [
      { id: "KXBTC-1", title: "BTC above 100k by June?", yes_price: 0.41, no_price: 0.6, volume: 5300, close_time: new Date(Date.now() + 3 * 86400000).toISOString() },
      { id: "KXFED-1", title: "Fed cuts rates in March?", yes_price: 0.22, no_price: 0.79, volume: 12800, close_time: new Date(Date.now() + 20 * 86400000).toISOString() },
    ],
    list_rules: rules,
    oauth_status: false,
    mobile_pairing_info: { ip: "192.168.1.20", port: 7422, token: "t" },
    list_templates: [{ id: "tpl_1", name: "Core", assets: [{ symbol: "BTC", target_weight: 60 }, { symbol: "ETH", target_weight: 40 }] }],
    compute_rebalance_plan: [],
    get_rebalance_session: null,
    read_rebalance_log: "",
    save_settings: (a) => a.settings,
    update_rule: null,
    chat: { text: "Here is BTC over the week.", provider: "claude", chart_data: { pair: "btcusd", timeframe: "1W", label: "BTC" } },
  };
}

const env = useBrowser();

// An earlier conversation, long enough that the thread scrolls.
const HISTORY = Array.from({ length: 8 }, (_, i) => ({
  id: 100 + i,
  role: i % 2 ? "assistant" : "user",
  provider: "claude",
  ts: 1_700_000_000_000 + i,
  text: i % 2 ? "BTC trades at $64,000 on OKX and $64,110 on Kraken: a 0.17% gap, before fees.\n\n- OKX ask 63,995\n- Kraken bid 64,105" : "What is the BTC spread between OKX and Kraken?",
}));

const open = (viewport, { chatWidth, history, settings } = {}) =>
  env.open(viewport, async (page) => {
    await mockHost(page, answers, { data: KEY_FIELDS });
    if (settings) await page.addInitScript((s) => Object.assign(window.__answers.get_settings, s), settings);
    if (chatWidth) await page.addInitScript((w) => localStorage.setItem("zorve.chatColW", String(w)), chatWidth);
    if (history) await page.addInitScript((h) => localStorage.setItem("zorve_chat_history", JSON.stringify(h)), history);
  });

// The days of the first and the last bar in the compare view: the readout under the crosshair, moved in from
// the chart's left and right edges until it shows a value.
async function daysInView(page) {
  const chart = page.getByRole("region", { name: "Market chart" });
  const plot = await chart.locator(".chart-box").boundingBox();
  const y = plot.y + plot.height / 2;
  const scan = async (from, step) => {
    for (let x = from; x > plot.x && x < plot.x + plot.width; x += step) {
      await page.mouse.move(x, y);
      const days = await chart.locator(".chart-legend .mono").evaluateAll((spans) =>
        spans.filter((s) => /\d/.test(s.textContent)).map((s) => Number(s.textContent.replace(/[^0-9.]/g, "")) - 60000),
      );
      if (days.length > 0) return days;
    }
    return [];
  };
  const left = await scan(plot.x + 1, 2);
  const right = await scan(plot.x + plot.width - 1, -2);
  await page.mouse.move(0, 0);
  return { first: Math.min(...left), last: Math.max(...right) };
}

// Pairs of the given elements whose boxes overlap, named by their text.
const overlaps = (locator) =>
  locator.evaluateAll((els) => {
    const boxes = els.map((e) => [e.textContent.trim() || e.getAttribute("title") || e.tagName, e.getBoundingClientRect()]).filter(([, r]) => r.width > 0);
    const out = [];
    for (let i = 0; i < boxes.length; i++)
      for (let j = i + 1; j < boxes.length; j++) {
        const [a, r] = boxes[i];
        const [b, s] = boxes[j];
        if (r.left < s.right - 0.5 && s.left < r.right - 0.5 && r.top < s.bottom - 0.5 && s.top < r.bottom - 0.5) out.push(`${a} × ${b}`);
      }
    return out;
  });

const readoutRows = (page) => page.getByRole("region", { name: "Market chart" }).locator(".readout-row");

test("the compare view shows the whole merged time axis, also after a venue focus and back", async () => {
  const page = await open(SIZES[0][1]);
  const chart = page.getByRole("region", { name: "Market chart" });
  await chart.getByRole("button", { name: "3M", exact: true }).click();
  const connections = page.getByRole("navigation", { name: "Connections" });
  for (const [focus, rows] of [[null, 10], ["Kraken", 1], ["All Platforms", 10]]) {
    if (focus) await connections.getByRole("button", { name: new RegExp(`${focus}$`) }).click();
    await page.waitForFunction((n) => document.querySelectorAll("[aria-label='Market chart'] .readout-row").length === n, rows);
    // the new series are drawn once the candles come
    let days = { first: Infinity, last: -Infinity };
    for (let i = 0; i < 5 && !Number.isFinite(days.first); i++) days = await daysInView(page);
    assert.deepEqual(days, { first: 0, last: 89 }, `${focus ?? "all venues"}: days ${days.first}–${days.last} in view`);
  }
  assert.equal(await readoutRows(page).count(), 10);
  // the reset button stands in the plot, clear of the price axis (whose width follows its labels)
  const [plot, reset] = [await chart.locator(".chart-box canvas").first().boundingBox(), await chart.getByTitle("Reset view").boundingBox()];
  assert.ok(reset.x >= plot.x && reset.x + reset.width <= plot.x + plot.width, `⟲ at ${reset.x}–${reset.x + reset.width}, the plot ends at ${plot.x + plot.width}`);
  // ten venues' names cover none of the lines
  assert.deepEqual(await overlaps(chart.locator(".chart-box, .readout-row")), []);
  await page.close();
});

// The readout beside each venue's name under the crosshair, moved in from one edge of the plot until a venue
// shows a value; empty when none does anywhere.
async function readoutFrom(page, edge) {
  const chart = page.getByRole("region", { name: "Market chart" });
  const plot = await chart.locator(".chart-box").boundingBox();
  const step = edge === "right" ? -3 : 3;
  for (let x = edge === "right" ? plot.x + plot.width - 1 : plot.x + 1; x > plot.x && x < plot.x + plot.width; x += step) {
    await page.mouse.move(x, plot.y + plot.height / 2);
    const shown = await chart.locator(".readout-row").evaluateAll((rows) =>
      rows.map((r) => [r.textContent.replace(r.querySelector(".legend-value").textContent, "").trim(), r.querySelector(".legend-value").textContent]).filter(([, v]) => v !== ""),
    );
    if (shown.length > 0) return Object.fromEntries(shown);
  }
  return {};
}

test("compare: a range shows only its own points, fitted to the view, after another range", async () => {
  const page = await open(SIZES[0][1]);
  // sFOX's minute bars are a day old: neither minute range has any of them.
  await page.evaluate(() => {
    const all = window.__answers.aggregated_ohlcv;
    window.__answers.aggregated_ohlcv = (a) => {
      const r = all(a);
      if (a.timeframe === "1m") for (const v of ["sfox_staging", "sfox_prod"]) r[v] = r[v]?.map(([t, ...ohlc]) => [t - 86400, ...ohlc]);
      return r;
    };
  });
  const chart = page.getByRole("region", { name: "Market chart" });
  await page.waitForFunction(() => document.querySelectorAll("[aria-label='Market chart'] .readout-row").length === 10);
  assert.ok(Object.keys(await readoutFrom(page, "right")).some((name) => name.startsWith("SFox")), "1D: no sFOX line");
  // the mock's minute closes: 64000 plus a wave shifted by the venue id's length
  const venues = { Coinbase: "coinbase", Kraken: "kraken", "Crypto.com": "cryptocom", OKX: "okx", Binance: "binance", Bitget: "bitget", Bitfinex: "bitfinex", Bitstamp: "bitstamp" };
  const at = (i) => Object.fromEntries(Object.entries(venues).map(([name, id]) => [name, `$${(64000 + Math.sin(i / 5 + id.length) * 200).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`]));
  await chart.getByRole("button", { name: "1HR", exact: true }).click();
  let right = {};
  for (let i = 0; i < 5 && JSON.stringify(right) !== JSON.stringify(at(59)); i++) right = await readoutFrom(page, "right");
  assert.deepEqual(right, at(59), "1HR: the newest bar at the right edge");
  assert.deepEqual(await readoutFrom(page, "left"), at(1), "1HR: the hour's first bar at the left edge");
  await page.screenshot({ path: shotPath("compare-1d-then-1hr") });
  // a minute holds none of the minute bars (the newest closed a minute ago): no line is left standing
  await chart.getByRole("button", { name: "1M", exact: true }).click();
  await page.waitForTimeout(300);
  assert.deepEqual(await readoutFrom(page, "right"), {}, "1M: lines of another range");
  await page.close();
});

for (const [size, viewport] of SIZES) {
  test(`the depth view's readout, labels and zoom buttons stay apart (${size})`, async () => {
    const page = await open(viewport);
    const chart = page.getByRole("region", { name: "Market chart" });
    await chart.getByRole("button", { name: "Market Depth" }).click();
    const depth = chart.getByRole("img", { name: "Market depth" });
    await depth.waitFor();
    await chart.getByText(/^ARB \+[0-9.]+% · buy OKX \/ sell Kraken$/).waitFor();
    const plot = await depth.boundingBox();
    // with the crosshair in the bids, where every venue shows its depth
    await page.mouse.move(plot.x + plot.width * 0.3, plot.y + plot.height / 2);
    await chart.locator(".readout-row .mono").filter({ hasText: /\d/ }).first().waitFor();
    assert.deepEqual(await overlaps(chart.locator(".chart-body svg text, .chart-body .readout-row, .chart-body button")), []);
    await page.close();
  });
}

// Texts inside that are clipped: by an ancestor that hides its overflow, or by their own box.
const clipped = (locator) =>
  locator.evaluate((root) => {
    const out = [];
    for (const el of root.querySelectorAll("*")) {
      if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "")) continue;
      const r = el.getBoundingClientRect();
      if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== "visible") out.push(el.textContent.trim());
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        if (getComputedStyle(a).overflowX === "visible") continue;
        const b = a.getBoundingClientRect();
        if (r.left < b.left - 0.5 || r.right > b.right + 0.5) {
          out.push(el.textContent.trim());
          break;
        }
      }
    }
    return out;
  });

for (const width of [420, 320]) {
  test(`the chat column at ${width} px: its header and the chart card's header keep every item whole and apart`, async () => {
    const page = await open(SIZES[0][1], { chatWidth: width });
    const chat = page.getByRole("complementary", { name: "Chat" });
    assert.equal(Math.round((await chat.boundingBox()).width), width);
    const input = chat.getByLabel("Message", { exact: true });
    await input.fill("chart btc");
    await input.press("Enter");
    const card = chat.getByRole("region", { name: "BTC/USD chart" });
    await card.getByText(/%$/).waitFor();
    await page.screenshot({ path: shotPath(`chat-column-${width}px-1280x800`) });
    for (const head of [chat.locator(".chat-head"), card.locator("header").first()]) {
      assert.deepEqual(await clipped(head), []);
      assert.deepEqual(await overlaps(head.locator("button, strong, .mono")), []);
    }
    await page.close();
  });
}

for (const [size, viewport] of SIZES) {
  test(`a builder card keeps its actions in view as its steps grow (${size})`, async () => {
    const page = await open(viewport, { history: [{ id: 1, role: "assistant", welcome: true, provider: "claude", ts: 1 }, ...HISTORY] });
    await showChat(page);
    const chat = page.getByRole("complementary", { name: "Chat" });
    await chat.getByRole("button", { name: "📰 Trade the News" }).click();
    const card = chat.getByRole("group", { name: "📰 Trade the News" });
    const step = async (...clicks) => {
      for (const name of clicks) await card.getByRole("button", { name, exact: true }).click();
    };
    await step("FOMC rate decision", "Continue", "cut", "Continue", "Trade", "Continue", "Spot", "BTC / USD", "Buy");
    await card.getByPlaceholder("amount").fill("0.01");
    await step("Continue");
    // every venue: the longest list of chips, then the longest summary
    for (const chip of await card.locator(".chips .chip").all()) await chip.click();
    assert.ok(await uncovered(card.getByRole("button", { name: "Review" })), "Review is out of view");
    await step("Review");
    const arm = card.getByRole("button", { name: "Arm news trade" });
    await arm.waitFor();
    await page.waitForFunction(() => {
      // the scroll has settled when two frames see the same position
      const m = document.querySelector(".chat-messages");
      return new Promise((r) => requestAnimationFrame(() => { const a = m.scrollTop; requestAnimationFrame(() => r(m.scrollTop === a)); }));
    });
    assert.ok(await uncovered(arm), "Arm news trade is out of view");
    await page.screenshot({ path: shotPath(`chat-builder-review-${size}`) });
    await page.close();
  });
}

// Each venue's BTC symbol, for its feed's messages.
const BTC = { sfox_staging: "btcusd", sfox_prod: "btcusd", coinbase: "BTC-USD", kraken: "XBTUSD", cryptocom: "BTC_USDT", okx: "BTC-USDT", binance: "BTCUSDT", bitget: "BTCUSDT", bitfinex: "tBTCUSD", bitstamp: "btcusd" };

// A ticker and a book from every venue's feed.
const feed = (page) =>
  page.evaluate((symbols) => {
    Object.entries(symbols).forEach(([platform, pair], i) => {
      const mid = 64000 + (i - 4) * 13.5;
      const levels = (sign) => Array.from({ length: 8 }, (_, k) => ({ price: String(mid + sign * (0.5 + k * 2)), quantity: String((0.1 + k * 0.37).toFixed(4)) }));
      window.__emit("market-ws-message", { platform, channel: "ticker", pair, payload: { last: String(mid) } });
      window.__emit("market-ws-message", { platform, channel: "orderbook", pair, payload: { bids: levels(-1), asks: levels(1) } });
    });
  }, BTC);

for (const [size, viewport] of SIZES) {
  test(`a picture of every screen (${size})`, async () => {
    const shot = (name) => page.screenshot({ path: shotPath(`${name}-${size}`) });
    const page = await open(viewport, { history: [{ id: 1, role: "assistant", welcome: true, provider: "claude", ts: 1 }, ...HISTORY.slice(0, 2)] });
    const nav = (name) => page.getByRole("navigation", { name: "Screens" }).getByRole("button", { name, exact: true }).click();
    const chart = page.getByRole("region", { name: "Market chart" });
    await page.getByRole("region", { name: "OKX order book" }).waitFor();
    await feed(page);
    await page.getByTestId("chip-okx").getByText(/\$/).waitFor();
    await shot("market-overview");
    await chart.getByRole("button", { name: "Candles" }).click();
    await shot("market-candles");
    await chart.getByRole("button", { name: "Market Depth" }).click();
    await chart.getByText(/^ARB .* · buy /).waitFor();
    await shot("market-depth");
    await page.getByTestId("best-ask").first().hover();
    await page.getByRole("button", { name: "BUY" }).first().click();
    await page.getByRole("dialog").waitFor();
    await shot("order-dialog");
    await page.keyboard.press("Escape");
    if (await page.getByRole("dialog").count()) await page.getByRole("dialog").getByRole("button", { name: /Cancel|Close|×/ }).first().click();
    await page.getByRole("tab", { name: "Perps" }).click();
    await shot("market-perps");
    await page.getByRole("tab", { name: "Predictions" }).click();
    await page.getByRole("button", { name: /BTC above 100k/ }).click();
    await shot("market-predictions");
    await nav("Portfolios");
    await page.getByRole("article", { name: "OKX" }).getByText("Available Cash").waitFor();
    await shot("portfolios");
    await page.getByRole("button", { name: "Portfolio Manager" }).click();
    await page.getByRole("dialog", { name: "Portfolio Manager" }).waitFor();
    await shot("portfolio-manager");
    await page.getByRole("dialog", { name: "Portfolio Manager" }).getByRole("button", { name: /Close|×|Cancel/ }).first().click();
    await nav("Rules");
    await page.getByRole("listitem", { name: "Buy the dip on Kraken" }).waitFor();
    await shot("rules");
    await page.getByRole("button", { name: "Create New Rule" }).click();
    await page.getByRole("dialog", { name: "Edit rule" }).waitFor();
    await shot("rule-editor");
    await page.getByRole("dialog", { name: "Edit rule" }).getByRole("button", { name: "Cancel", exact: true }).click();
    await nav("Reports");
    await page.getByRole("cell", { name: "BTCUSDT" }).waitFor();
    await shot("reports-filled");
    await page.getByRole("tab", { name: /Open Orders/ }).click();
    await page.getByRole("cell", { name: "XBTUSD" }).waitFor();
    await shot("reports-open");
    await page.evaluate(() =>
      window.__emit("watcher-notification", { title: "Rule fired: Buy the dip on Kraken", body: "DRY-RUN buy 0.01 XBTUSD", type: "rule", ts: Date.now() }),
    );
    await page.getByRole("tab", { name: /Activity/ }).click();
    await page.getByText("Rule fired: Buy the dip on Kraken").waitFor();
    await shot("reports-activity");
    await nav("Settings");
    await page.getByRole("heading", { name: "AI Providers" }).waitFor();
    await shot("settings");
    // and its lower sections: the screen's scroller at its end
    await page.locator(".settings-screen").evaluate((el) => {
      for (let a = el; a; a = a.parentElement) if (a.scrollHeight > a.clientHeight + 1 && getComputedStyle(a).overflowY !== "visible") a.scrollTop = a.scrollHeight;
    });
    await shot("settings-end");
    await nav("Chat & Trade");
    await showChat(page);
    const chat = page.getByRole("complementary", { name: "Chat" });
    await chat.getByRole("button", { name: "🥷 Stealth order" }).click();
    await chat.getByRole("group", { name: "🥷 Stealth order" }).waitFor();
    await shot("chat-builder");
    await page.close();

    const first = await open(viewport, { settings: { onboarding_done: false } });
    await first.getByRole("dialog", { name: "Get started" }).waitFor();
    await first.screenshot({ path: shotPath(`onboarding-${size}`) });
    await first.close();
  });
}
