// The built page in Debian's Chromium: the shell starts, follows the core's events and shows notifications.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { join } from "node:path";
import { dist, useBrowser } from "./harness.mjs";
import { mockHost } from "./host.mjs";

// The host's answers with OKX and Kalshi stored, one open order and a simulated manual order; no update is
// published, the version is the built-in one.
function answers() {
  const orders = ({ status }) =>
    status === "open" ? [{ id: "o1", platform: "okx", side: "buy", currency_pair: "BTC-USDT", quantity: 0.01, price: 63000, status: "live" }] : [];
  window.__answers = {
    get_pause_state: false,
    get_settings: () => ({ paused: window.__answers.get_pause_state, dry_run: true, max_order_usd: 0, sfox_environment: "staging", onboarding_done: true }),
    key_status: { okx_api_key: true, okx_secret_key: true, okx_passphrase: true, kalshi_api_key_id: true, kalshi_private_key_pem: true },
    ws_subscribe: null,
    ws_unsubscribe: null,
    aggregated_instruments: [{ base: "PEPE", quote: "USDT", platform: "okx" }],
    aggregated_ohlcv: () => {
      const now = Math.floor(Date.now() / 1000);
      const rows = Array.from({ length: 60 }, (_, i) => {
        const c = 64000 + Math.sin(i / 5) * 200;
        return [now - (60 - i) * 900, c - 20, c + 40, c - 40, c];
      });
      return { okx: rows };
    },
    get_orders: orders,
    place_manual_order: { dry_run: true, value_usd: 50, result: { simulated: true } },
    list_markets: () => [{ id: "KX-1", title: "BTC above 100k by June?", yes_price: 0.41, no_price: 0.6, volume: 5300, close_time: new Date(Date.now() + 3 * 86400000).toISOString() }],
  };
}

const env = useBrowser();

test("the built shell runs in Chromium against the page API", async () => {
  const problems = [];
  const page = await env.open({ width: 1280, height: 800 }, async (p) => {
    p.on("pageerror", (e) => problems.push(e.message));
    // The browser asks for a favicon on its own; the app's window never does.
    p.on("console", (m) => m.type() === "error" && !m.text().startsWith("Failed to load resource") && problems.push(m.text()));
    p.on("response", (r) => r.status() >= 400 && !r.url().endsWith("/favicon.ico") && problems.push(`${r.url()}: ${r.status()}`));
    p.on("requestfailed", (r) => problems.push(`${r.url()}: ${r.failure()?.errorText}`));
    await mockHost(p, answers);
  });
  const toggle = page.getByRole("button", { name: "Pause All" });
  assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
  assert.equal(await page.title(), "ZORVE Crest");
  assert.ok(await page.locator(".brand img").evaluate((img) => img.complete && img.naturalWidth === 128));

  await toggle.click();
  await page.getByRole("button", { name: "Resume All" }).waitFor();
  await page.getByText("All Adapters Paused — No orders or AI calls will be made").waitFor();
  assert.deepEqual(await page.evaluate(() => window.__calls.at(-1)), ["set_pause_state", { paused: true }]);

  await page.evaluate(() =>
    window.__emit("watcher-notification", {
      title: "Alert: BTC above 70,000",
      body: "kraken bid crossed",
      type: "alert",
      ts: Date.now(),
      highlights: [{ platform: "kraken", side: "bid", price: 70001, is_perp: false }],
    }),
  );
  await page.getByText("Alert: BTC above 70,000").waitFor();
  await page.screenshot({ path: join(dist, "..", "ui-browser.png") });

  // Live data from the feed event reaches the chip and the book.
  await page.getByRole("region", { name: "OKX order book" }).waitFor();
  await page.evaluate(() => {
    window.__emit("market-ws-message", { platform: "okx", channel: "ticker", pair: "BTC-USDT", payload: { last: "64000.5" } });
    window.__emit("market-ws-message", {
      platform: "okx",
      channel: "orderbook",
      pair: "BTC-USDT",
      payload: { bids: [{ price: "63999", quantity: "0.5" }], asks: [{ price: "64001", quantity: "1.25" }] },
    });
  });
  await page.getByTestId("chip-okx").getByText("$64,000.50").waitFor();
  await page.getByTestId("best-ask").hover();
  await page.getByRole("button", { name: "BUY" }).click();
  // Pause stays reachable over the dialog.
  await page.getByRole("button", { name: "Resume All" }).click();
  await page.getByRole("button", { name: "Pause All" }).waitFor();
  await page.getByLabel("Amount").fill("50");
  await page.getByRole("button", { name: "Review order" }).click();
  await page.getByRole("button", { name: "Confirm (simulate)" }).click();
  await page.getByText("Simulated buy (Dry Run — no real order placed).").waitFor();
  await page.getByRole("button", { name: "Done" }).click();
  await page.screenshot({ path: join(dist, "..", "ui-browser-market.png") });

  await page.getByRole("tab", { name: "Predictions" }).click();
  await page.getByRole("button", { name: /BTC above 100k/ }).click();
  await page.getByText("Select a market to see details.").waitFor({ state: "detached" });
  await page.screenshot({ path: join(dist, "..", "ui-browser-predictions.png") });

  await page.getByRole("button", { name: "Reports", exact: true }).click();
  await page.getByRole("tab", { name: /Open Orders/ }).click();
  await page.getByRole("cell", { name: "BTC-USDT" }).waitFor();
  await page.screenshot({ path: join(dist, "..", "ui-browser-reports.png") });
  assert.deepEqual(problems, []);

  let gz = 0;
  for (const f of readdirSync(join(dist, "assets"))) gz += gzipSync(readFileSync(join(dist, "assets", f))).length;
  console.log(`bench: interface bundle ${(gz / 1024).toFixed(1)} kB gzip (target < 400 kB)`);
});
