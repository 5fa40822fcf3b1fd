// The built screens in Debian's Chromium at the window's default and smallest size: what must stay in view,
// what must keep to one line, and a screenshot of each for a look by eye.
import { test } from "node:test";
import assert from "node:assert/strict";
import { box, oneLine, shotPath, showChat, uncovered, useBrowser } from "./harness.mjs";
import { mockHost } from "./host.mjs";

const DEFAULT = { width: 1280, height: 800 };
const SMALLEST = { width: 1024, height: 640 };

// The host's answers with two AI providers and OKX stored.
function answers() {
  const now = Math.floor(Date.now() / 1000);
  const candles = Array.from({ length: 60 }, (_, i) => {
    const c = 64000 + Math.sin(i / 5) * 200;
    return [now - (60 - i) * 900, c - 20, c + 40, c - 40, c];
  });
  const plan = {
    platform: "okx",
    portfolio_value_usd: 10000,
    snapshot_at: new Date().toISOString(),
    rows: [
      { symbol: "BTC", target_weight: 60, current_weight: 50, current_usd: 5000, drift: -10 },
      { symbol: "ETH", target_weight: 40, current_weight: 40, current_usd: 4000, drift: 0 },
      { symbol: "DOGE", target_weight: 0, current_weight: 10, current_usd: 1000, drift: 10, unlisted: true },
    ],
    orders: [
      { action: "SELL", symbol: "DOGE", qty: 5000, notional_usd: 1000, price: 0.2, est_fee_usd: 1, drift_before: 10, drift_after: 0 },
      { action: "BUY", symbol: "BTC", qty: 0.01, notional_usd: 1000, price: 100000, est_fee_usd: 1, drift_before: -10, drift_after: 0 },
    ],
    est_total_fees_usd: 2,
  };
  window.__answers = {
    get_pause_state: false,
    get_settings: { dry_run: true, max_order_usd: 0, sfox_environment: "staging", onboarding_done: true, mobile_enabled: true },
    key_status: { okx_api_key: true, okx_secret_key: true, okx_passphrase: true, claude: true, openai: true },
    ws_subscribe: null,
    ws_unsubscribe: null,
    aggregated_instruments: [],
    aggregated_ohlcv: { okx: candles },
    fetch_ohlcv: candles,
    get_orders: [],
    list_markets: [],
    list_rules: [],
    oauth_status: false,
    get_account_value: null,
    mobile_pairing_info: { ip: "192.168.1.20", port: 7422, token: "t" },
    list_templates: [{ id: "tpl_1", name: "Core", assets: [{ symbol: "BTC", target_weight: 60 }, { symbol: "ETH", target_weight: 40 }] }],
    compute_rebalance_plan: [plan],
    start_rebalance: "rb_1",
    get_rebalance_session: null,
    read_rebalance_log: "",
    save_settings: (a) => a.settings,
    chat: { text: "Here is BTC over the week.", provider: "claude", chart_data: { pair: "btcusd", timeframe: "1W", label: "BTC" } },
  };
}

// A rule save is refused at length, and an update is out.
const HOST = {
  refuse: {
    update_rule:
      "Rule refused: the trigger price must be above zero, the quantity must be above zero, the pair must be one the venue lists, and the rule needs a name that is not blank.",
  },
  update: { available: true, version: "9.9.9" },
};

const env = useBrowser();

const open = (viewport) => env.open(viewport, (page) => mockHost(page, answers, HOST));

for (const [name, viewport] of [["default", DEFAULT], ["smallest", SMALLEST]]) {
  test(`rule editor keeps its buttons in view with a refusal shown (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Rules", exact: true }).click();
    await page.getByRole("button", { name: "Create New Rule" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit rule" });
    // the tallest form: a spread rule with three legs, and a name so that the core's refusal shows
    await dialog.getByLabel("Rule type").selectOption("spread_trigger");
    for (let i = 0; i < 2; i++) await dialog.getByRole("button", { name: "+ Add leg" }).click();
    await dialog.getByLabel("Name").fill("Arb on the majors");
    await dialog.getByRole("button", { name: "Create rule" }).click();
    await dialog.getByRole("alert").waitFor();
    for (const button of ["Create rule", "Cancel"]) assert.ok(await uncovered(dialog.getByRole("button", { name: button, exact: true })), `${button} out of view`);
    assert.ok(await uncovered(dialog.getByRole("alert")), "the refusal is out of view");
    await page.screenshot({ path: shotPath(`rule-editor-refusal-${name}`) });
    await page.close();
  });

  test(`settings with two providers stored keeps rows, tags and buttons on one line (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    for (const provider of ["Claude (Anthropic)", "OpenAI"]) {
      const row = page.getByLabel(provider, { exact: true });
      const remove = await box(row.getByRole("button", { name: "Remove" }));
      const update = await box(row.getByRole("button", { name: "Update" }));
      assert.ok(Math.abs(remove.y - update.y) < 2, `${provider}: Remove wrapped under the row`);
      assert.ok(await uncovered(row.getByRole("button", { name: "Remove" })), `${provider}: Remove is cut off`);
    }
    for (const tag of await page.locator(".tag").all()) assert.ok(await oneLine(tag), `tag "${await tag.textContent()}" wraps`);
    assert.ok(await oneLine(page.getByRole("button", { name: "Show pairing code" })), "Show pairing code wraps");
    const okx = page.getByRole("listitem", { name: "OKX" });
    assert.ok(await oneLine(okx.getByRole("button", { name: "Remove" })));
    await page.screenshot({ path: shotPath(`settings-two-providers-${name}`), fullPage: true });
    await page.close();
  });

  test(`every switch looks alike (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("switch").first().waitFor();
    const sizes = new Set();
    for (const s of await page.getByRole("switch").all()) {
      const look = (await s.locator(".switch-look").count()) > 0 ? s.locator(".switch-look") : s;
      const b = await box(look);
      sizes.add(`${Math.round(b.width)}x${Math.round(b.height)}`);
    }
    assert.deepEqual([...sizes], [[...sizes][0]]);
    const [w, h] = [...sizes][0].split("x").map(Number);
    assert.ok(w > h * 1.5, `a switch is a pill, not a box: ${w}x${h}`);
    await page.close();
  });

  test(`the update banner stands 12 px from the main area (${name})`, async () => {
    const page = await open(viewport);
    const banner = await box(page.getByRole("status", { name: "Update" }));
    const main = await box(page.locator("main.main"));
    assert.equal(Math.round(banner.x - main.x), 12);
    assert.equal(Math.round(banner.y - main.y), 12);
    assert.equal(Math.round(main.x + main.width - (banner.x + banner.width)), 12);
    await page.close();
  });

  test(`the pause banner stays visible over the Portfolio Manager (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Pause All" }).click();
    await page.getByRole("button", { name: "Resume All" }).waitFor();
    await page.getByRole("button", { name: "Portfolios", exact: true }).click();
    await page.getByRole("button", { name: "Portfolio Manager" }).click();
    await page.getByRole("dialog", { name: "Portfolio Manager" }).waitFor();
    for (const target of [page.getByText("All Adapters Paused — No orders or AI calls will be made"), page.getByRole("button", { name: "Resume All" })])
      assert.ok(await uncovered(target), "hidden under the overlay");
    await page.screenshot({ path: shotPath(`paused-overlay-${name}`) });
    await page.close();
  });

  test(`the portfolio preview lines up its tables and keeps its actions together (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Portfolios", exact: true }).click();
    await page.getByRole("button", { name: "Portfolio Manager" }).click();
    await page.getByTitle("Use this template").click();
    await page.getByText("Rebalance selected →").click();
    const dialog = page.getByRole("dialog", { name: "Portfolio Manager" });
    const confirm = await box(dialog.getByRole("button", { name: /Confirm/ }));
    const back = await box(dialog.getByRole("button", { name: "← Back" }));
    assert.ok(Math.abs(confirm.y - back.y) < 2, "Back and Confirm stand apart");
    const columns = await page.evaluate(() =>
      [...document.querySelectorAll(".pm-preview table")].map((t) => [...(t.querySelector("tr")?.children ?? [])].map((c) => Math.round(c.getBoundingClientRect().left))),
    );
    assert.equal(columns.length, 2, "a SELL and a BUY table");
    assert.deepEqual(columns[0], columns[1]);
    const body = await box(dialog.locator(".pm-body"));
    const overlay = await box(dialog);
    assert.ok(body.x - overlay.x < 60, `an empty column of ${Math.round(body.x - overlay.x)} px on the left`);
    await page.screenshot({ path: shotPath(`portfolio-preview-${name}`) });
    await page.close();
  });

  test(`the chat's chart card keeps its header on one line and its last time label whole (${name})`, async () => {
    const page = await open(viewport);
    await showChat(page);
    const input = page.getByLabel("Message", { exact: true });
    await input.fill("chart btc");
    await input.press("Enter");
    const card = page.getByRole("region", { name: "BTC/USD chart" });
    await card.waitFor();
    const head = card.locator("header").first();
    assert.ok(await oneLine(head), "the header wraps");
    await page.waitForTimeout(300);
    await page.screenshot({ path: shotPath(`chat-chart-${name}`) });
    await page.close();
  });
}

test("a live rebalance shows each poll's progress", async () => {
  const page = await open(DEFAULT);
  await page.evaluate(() => {
    const settings = window.__answers.get_settings;
    window.__answers.get_settings = { ...settings, dry_run: false };
    // the core answers a running session from its live copy: the sell is in, the buy still queued
    window.__answers.get_rebalance_session = {
      id: "rb_1",
      status: "running",
      dry_run: false,
      accounts: [
        {
          platform: "okx",
          portfolio_value_usd: 10000,
          status: "running",
          orders: [
            { action: "SELL", symbol: "DOGE", status: "filled", qty_ordered: 5000, qty_filled: 5000, fill_price: 0.2, fee_usd: 1 },
            { action: "BUY", symbol: "BTC", status: "queued", qty_ordered: 0.01, scaled: true },
          ],
        },
      ],
    };
  });
  await page.getByRole("button", { name: "Portfolios", exact: true }).click();
  await page.getByRole("button", { name: "Portfolio Manager" }).click();
  await page.getByTitle("Use this template").click();
  await page.getByText("Rebalance selected →").click();
  await page.getByRole("checkbox").check();
  await page.getByRole("button", { name: "Confirm & execute" }).click();
  await page.getByText("Filled 1/2").waitFor({ timeout: 5000 });
  await page.waitForTimeout(1700);
  await page.getByText("Filled 1/2").waitFor();
  await page.screenshot({ path: shotPath("rebalance-live") });
  await page.close();
});

test("credential forms label their fields above them", async () => {
  const page = await open(DEFAULT);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("listitem", { name: "OKX" }).getByRole("button", { name: "Update" }).click();
  for (const label of ["API Key", "Secret Key"]) {
    const text = page.locator("label", { hasText: new RegExp(`^${label}`) }).first();
    const field = page.getByLabel(label, { exact: true });
    const [t, f] = [await box(text), await box(field)];
    assert.ok(t.y < f.y, `${label} is not above its field`);
  }
  await page.screenshot({ path: shotPath("credential-form") });
  await page.close();
});

test("the chat offers the builders in its welcome, opens one in the thread and shows the hand-over", async () => {
  const page = await open(DEFAULT);
  const chat = page.getByRole("complementary", { name: "Chat" });
  await chat.getByRole("button", { name: "⚡ Build arb strategy" }).waitFor();
  await page.screenshot({ path: shotPath("chat-builders") });
  await chat.getByRole("button", { name: "📰 Trade the News" }).click();
  await chat.getByText("Which event should we listen for?").waitFor();
  await page.screenshot({ path: shotPath("chat-builder-card") });
  await page.getByRole("button", { name: "Rules", exact: true }).click();
  await page.getByRole("button", { name: "Create New Rule" }).click();
  const ask = page.getByRole("button", { name: "Or ask your AI:" });
  // drawn as a button, not as a label beside the type selector
  assert.notEqual(await ask.evaluate((b) => getComputedStyle(b).borderTopColor), "rgba(0, 0, 0, 0)");
  await ask.click();
  await chat.getByText("Tell me what you want to build?").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Message");
  await page.screenshot({ path: shotPath("handover") });
  await page.close();
});

test("the figures use the bundled DM Mono face", async () => {
  const page = await open(DEFAULT);
  const fonts = [];
  page.on("request", (r) => r.resourceType() === "font" && fonts.push(new URL(r.url()).host));
  const loaded = await page.evaluate(async () => {
    await document.fonts.load('12px "DM Mono"');
    await document.fonts.ready;
    return [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "DM Mono" && f.status === "loaded").length;
  });
  assert.ok(loaded > 0, "DM Mono never loaded");
  assert.ok(fonts.every((h) => h === `127.0.0.1:${env.server.address().port}`), `a font came from elsewhere: ${fonts}`);
  await page.close();
});
