// The built screens in Debian's Chromium with all eleven venues connected and most of them failing: a read
// that failed is shown as not known, a list says which venues it is missing, a failed test is not shown as a
// success, and the order sent is the one the user reviewed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shotPath, useBrowser } from "./harness.mjs";
import { VENUE_KEYS, mockHost } from "./host.mjs";

// Only OKX and Kraken answer; every other venue's reads fail the way a venue answering 503 does.
function answers(keys) {
  const answering = ["okx", "kraken"];
  const down = (platform) => Promise.reject(`${platform}: HTTP 503 Service Unavailable`);
  const filled = [{ id: "f1", platform: "okx", side: "buy", currency_pair: "BTC-USDT", quantity: 0.01, price: 64000, amount: 640, fees: 0.64, status: "filled", created_at: "2026-12-26T14:05:00Z" }];
  window.__answers = {
    get_pause_state: false,
    get_settings: { dry_run: true, max_order_usd: 0, sfox_environment: "staging", onboarding_done: true },
    key_status: Object.fromEntries(keys.map((k) => [k, true])),
    ws_subscribe: null,
    ws_unsubscribe: null,
    aggregated_instruments: [],
    aggregated_ohlcv: {},
    aggregated_funding_rates: {},
    get_orders: ({ platform, status }) => (!answering.includes(platform) ? down(platform) : status === "open" ? [] : filled.filter((o) => o.platform === platform)),
    get_balances: ({ platform }) => (answering.includes(platform) ? [{ currency: "USD", balance: 1000 }, { currency: "BTC", balance: 0.5 }] : down(platform)),
    get_prices: ({ platform, pairs }) => (answering.includes(platform) ? Object.fromEntries((pairs ?? []).map((p) => [p, { last: /btc|xbt/i.test(p) ? 64007.3 : 1 }])) : down(platform)),
    list_markets: () => Promise.reject("kalshi: HTTP 401 invalid key"),
    list_rules: [],
    list_templates: [],
    oauth_status: false,
    get_account_value: null,
    test_exchange_connection: ({ platform }) =>
      ["✗ balances: HTTP 503", "✗ orders: HTTP 503", "✗ ticker: HTTP 503", "✗ place: HTTP 503"].map((l) => l.replace(":", ` (${platform}):`)).join("\n"),
    place_manual_order: () => ({ dry_run: true }),
    save_settings: (a) => a.settings,
  };
}

const SIZES = [
  ["1280x800", { width: 1280, height: 800 }],
  ["1024x640", { width: 1024, height: 640 }],
];

const env = useBrowser();
const nav = (page, name) => page.getByRole("navigation", { name: "Screens" }).getByRole("button", { name, exact: true }).click();

// The venues whose reads fail here, by the names the screens give them.
const FAILING = ["SFox (Staging)", "SFox (Production)", "Coinbase", "Crypto.com", "Binance", "Bitget", "Bitfinex", "Bitstamp"];

for (const [size, viewport] of SIZES) {
  const open = () => env.open(viewport, (page) => mockHost(page, answers, { data: [...VENUE_KEYS, "claude"] }));

  test(`a balance that could not be read shows as not known, never as $0 (${size})`, async () => {
    const page = await open();
    await nav(page, "Portfolios");
    const okx = page.getByRole("article", { name: "OKX" });
    await okx.getByText("Available Cash").waitFor();
    const bitstamp = page.getByRole("article", { name: "Bitstamp" });
    await bitstamp.getByRole("alert").waitFor();
    const texts = (card) => card.locator(".donut strong, .pf-total").allInnerTexts();
    assert.deepEqual(await texts(bitstamp), ["—", "—"]);
    assert.doesNotMatch(await bitstamp.innerText(), /\$0\b|No balances\./);
    assert.deepEqual(await texts(okx), ["$33k", "$33,004"]);
    await page.screenshot({ path: shotPath(`failed-balances-${size}`) });
    await page.close();
  });

  test(`a list gathered from venues names those that did not answer, beside it (${size})`, async () => {
    const page = await open();
    await nav(page, "Reports");
    const reports = page.getByRole("region", { name: "Reports" });
    const missing = reports.getByRole("status", { name: "Missing venues" });
    await missing.waitFor();
    for (const [tab, row] of [["Filled Orders", "BTC-USDT"], ["Open Orders", null]]) {
      await reports.getByRole("tab", { name: new RegExp(`^${tab}`) }).click();
      if (row) await reports.getByRole("cell", { name: row }).waitFor();
      else await reports.getByText(/^No open orders from/).waitFor();
      const text = await missing.innerText();
      for (const name of FAILING) assert.ok(text.includes(name), `${tab}: ${name} is not named in "${text}"`);
      assert.ok(!text.includes("OKX") && !text.includes("Kraken"), `${tab}: a venue that answered is named`);
      assert.ok(!(await reports.getByText(/^No (filled trades yet|open orders)\.$/).count()), `${tab}: reads as an empty list`);
    }
    await page.screenshot({ path: shotPath(`reports-missing-venues-${size}`) });
    await nav(page, "Chat & Trade");
    await page.getByRole("tab", { name: "Predictions" }).click();
    const markets = page.locator(".predictions");
    await markets.getByRole("alert").waitFor();
    assert.equal(await markets.getByText("No markets match.").count(), 0, "a failed read reads like a filter result");
    assert.match(await markets.getByRole("status", { name: "Missing venues" }).innerText(), /Kalshi/);
    await page.screenshot({ path: shotPath(`predictions-missing-venue-${size}`) });
    await page.close();
  });

  test(`a connection test with a failed line is not shown as a success (${size})`, async () => {
    const page = await open();
    await nav(page, "Settings");
    const row = page.getByRole("listitem", { name: "Binance" });
    await row.getByRole("button", { name: "Test" }).click();
    const result = page.getByLabel("Binance test result");
    await result.waitFor();
    assert.match(await result.innerText(), /✗ balances/);
    const [colour, error] = await Promise.all([
      result.evaluate((el) => getComputedStyle(el).color),
      page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--red").trim()),
    ]);
    assert.equal(colour, "rgb(239, 68, 68)", `a report of failures drawn in ${colour} (red is ${error})`);
    await page.screenshot({ path: shotPath(`connection-test-failed-${size}`) });
    await page.close();
  });

  test(`the order sent carries the quantity the review showed (${size})`, async () => {
    const page = await open();
    await nav(page, "Portfolios");
    const okx = page.getByRole("article", { name: "OKX" });
    await okx.getByRole("button", { name: /BTC/ }).click();
    await okx.getByRole("button", { name: "BUY", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Order entry" });
    await dialog.getByLabel("Amount").fill("100");
    await dialog.getByRole("button", { name: "Review order" }).click();
    const reviewed = await dialog.locator("dt:text-is('Quantity') + dd").innerText();
    await page.screenshot({ path: shotPath(`order-review-${size}`) });
    await dialog.getByRole("button", { name: /^Confirm/ }).click();
    await dialog.getByText(/^Simulated buy/).waitFor();
    const sent = await page.evaluate(() => window.__calls.find(([c]) => c === "place_manual_order")[1].params.quantity);
    assert.equal(`${sent} BTC`, reviewed.replace(/0+ BTC$/, " BTC"));
    await page.close();
  });
}
