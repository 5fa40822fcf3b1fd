// The built screens in Debian's Chromium with all eleven venues connected, at the window's default and smallest
// size: the safety switch stays in view, tables scroll inside their panels, nothing sticks out or wraps apart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { box, oneLine, shotPath, showChat, useBrowser } from "./harness.mjs";
import { VENUE_KEYS, mockHost } from "./host.mjs";

const SIZES = [
  ["default", { width: 1280, height: 800 }],
  ["smallest", { width: 1024, height: 640 }],
];

// The host's answers with every venue's credentials stored, open orders on several venues and a few rules.
function answers(keys) {
  const now = Math.floor(Date.now() / 1000);
  const candles = Array.from({ length: 60 }, (_, i) => {
    const c = 64000 + Math.sin(i / 5) * 200;
    return [now - (60 - i) * 900, c - 20, c + 40, c - 40, c];
  });
  const order = (platform, status, extra = {}) => ({
    id: `${platform}-1`, platform, side: "buy", currency_pair: "BTC-USD", quantity: 0.125, price: 61250.5, filled: 0.0625,
    amount: 7656.31, fees: 3.82, status, created_at: "2026-12-26T14:05:00Z", ...extra,
  });
  const open = [
    order("sfox_prod", "partially_filled"),
    order("coinbase", "open", { side: "sell", currency_pair: "ETH-USD", price: 3412.75 }),
    order("cryptocom", "pending_new", { currency_pair: "SOL-USD", price: 142.1 }),
    order("bitfinex", "live", { side: "sell" }),
  ];
  window.__answers = {
    get_pause_state: false,
    get_settings: { dry_run: true, max_order_usd: 0, sfox_environment: "staging", onboarding_done: true },
    key_status: Object.fromEntries(keys.map((k) => [k, true])),
    ws_subscribe: null,
    ws_unsubscribe: null,
    aggregated_instruments: [],
    aggregated_ohlcv: { okx: candles, kraken: candles },
    fetch_ohlcv: candles,
    get_orders: (a) => (a.status === "open" ? open : open.map((o) => ({ ...o, status: "filled" }))).filter((o) => o.platform === a.platform),
    aggregated_funding_rates: {},
    list_markets: [],
    list_rules: [
      { id: "r1", name: "Buy the dip on Bitcoin below sixty", type: "price_trigger", active: true, one_shot: true, platform: "bitfinex",
        trigger: { asset: "btc", condition: "price_below", value: 60000 }, action: { side: "buy", quantity: 0.001, currency_pair: "btcusd" } },
      { id: "r2", name: "Cross-venue arb", type: "spread_trigger", active: true, platform: "sfox_prod",
        spread: { pair: "btcusd", platform_b: "cryptocom", condition: "spread_pct_above", condition_value: 0.2 }, orders: [] },
    ],
    oauth_status: false,
    get_account_value: null,
    list_templates: [{ id: "tpl_1", name: "Core", assets: [{ symbol: "BTC", target_weight: 60 }, { symbol: "ETH", target_weight: 40 }] }],
    compute_rebalance_plan: [
      {
        platform: "okx",
        portfolio_value_usd: 10000,
        snapshot_at: new Date().toISOString(),
        rows: [
          { symbol: "BTC", target_weight: 60, current_weight: 50, current_usd: 5000, drift: -10 },
          { symbol: "ETH", target_weight: 40, current_weight: 40.04, current_usd: 4004, drift: -0.04 },
          { symbol: "DOGE", target_weight: 0, current_weight: 9.96, current_usd: 996, drift: 9.96, unlisted: true },
        ],
        orders: [
          { action: "SELL", symbol: "DOGE", qty: 4980, notional_usd: 996, price: 0.2, est_fee_usd: 1, drift_before: 9.96, drift_after: 0 },
          { action: "BUY", symbol: "BTC", qty: 0.01, notional_usd: 1000, price: 100000, est_fee_usd: 1, drift_before: -10, drift_after: -0.04 },
        ],
        est_total_fees_usd: 2,
      },
    ],
    start_rebalance: "rb_1",
    get_rebalance_session: {
      id: "rb_1",
      status: "complete",
      dry_run: true,
      log_path: "/home/trader/.local/share/zorve-crest/rebalance/rb_1.log",
      accounts: [
        {
          platform: "okx",
          portfolio_value_usd: 10000,
          status: "complete",
          total_fees_usd: 2,
          max_residual_drift: 0.3,
          initial_allocations: [{ symbol: "BTC", target_weight: 60, actual_weight: 50, residual_drift: -10 }, { symbol: "ETH", target_weight: 40, actual_weight: 40, residual_drift: 0 }, { symbol: "DOGE", target_weight: 0, actual_weight: 10, residual_drift: 10 }],
          final_allocations: [{ symbol: "BTC", target_weight: 60, actual_weight: 59.7, residual_drift: -0.3 }, { symbol: "ETH", target_weight: 40, actual_weight: 40.3, residual_drift: 0.3 }],
          orders: [
            { action: "SELL", symbol: "DOGE", status: "filled", qty_ordered: 4980, qty_filled: 4980, fill_price: 0.2, fee_usd: 1 },
            { action: "BUY", symbol: "BTC", status: "filled", qty_ordered: 0.01, qty_filled: 0.01, fill_price: 100000, fee_usd: 1 },
          ],
        },
      ],
    },
    read_rebalance_log: Array.from({ length: 30 }, (_, i) => `2026-12-26T14:05:${String(i).padStart(2, "0")}Z okx step ${i + 1}: order book read, sizes rounded to lot`).join("\n"),
    save_settings: (a) => a.settings,
  };
}

const env = useBrowser();

// tweak runs in the page after the mock is in place, to change its answers before the shell asks.
async function open(viewport, tweak) {
  const page = await env.open(viewport, async (p) => {
    await mockHost(p, answers, { data: [...VENUE_KEYS, "claude", "openai"] });
    if (tweak) await p.addInitScript(tweak);
  });
  await page.getByRole("navigation", { name: "Connections" }).getByRole("button", { name: "Kalshi" }).waitFor();
  return page;
}

// Wholly inside the window and not covered: what lies under its centre and near both ends (clear of rounded
// corners) is the element itself.
const inView = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return false;
    const [y, inset] = [r.top + r.height / 2, Math.min(r.height / 2, r.width / 2)];
    return [r.left + inset, r.left + r.width / 2, r.right - inset].every((x) => el.contains(document.elementFromPoint(x, y)));
  });

// The overlay's visible content that lies under the pause control or the paused banner, clipped to the boxes
// it scrolls in, at the top and at the end of each scrolling box.
const underPause = (overlay) =>
  overlay.evaluate(async (root) => {
    const cut = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
    const meets = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
    const pause = [...document.querySelectorAll(".sidebar-foot, .pause-banner")].map((e) => e.getBoundingClientRect());
    const scrollers = [root, ...root.querySelectorAll("*")].filter((e) => e.scrollHeight > e.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(e).overflowY));
    const found = new Set();
    for (const end of [false, true]) {
      for (const s of scrollers) s.scrollTop = end ? s.scrollHeight : 0;
      await new Promise(requestAnimationFrame);
      for (const el of root.querySelectorAll("*")) {
        const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) || el.matches("button, input, select, textarea, svg, li, tr");
        if (!own) continue;
        let r = el.getBoundingClientRect();
        for (let p = el.parentElement; p && p !== root.parentElement; p = p.parentElement)
          if (getComputedStyle(p).overflow !== "visible") r = cut(r, p.getBoundingClientRect());
        if (r.right - r.left > 1 && r.bottom - r.top > 1 && pause.some((b) => meets(r, b))) found.add(el.textContent.trim().slice(0, 40) || el.tagName);
      }
    }
    return [...found];
  });

for (const [name, viewport] of SIZES) {
  test(`the pause control stays in view and the connections scroll inside the sidebar (${name})`, async () => {
    const page = await open(viewport);
    const connections = page.getByRole("navigation", { name: "Connections" });
    assert.ok(await inView(page.getByRole("button", { name: "Pause All" })), "Pause All leaves the window");
    await page.getByRole("button", { name: "Pause All" }).click();
    const resume = page.getByRole("button", { name: "Resume All" });
    await resume.waitFor();
    assert.ok(await inView(resume), "Resume All leaves the window");
    assert.ok(await inView(page.getByText("All Adapters Paused — No orders or AI calls will be made")), "the paused banner is out of view");
    // the last venue and the add button are reached by scrolling the list, the switch staying put
    const before = await box(resume);
    for (const last of [connections.getByRole("button", { name: "Kalshi" }), connections.getByRole("button", { name: "+ Add Platform" })]) {
      await last.scrollIntoViewIfNeeded();
      assert.ok(await inView(last), `${await last.textContent()} cannot be reached`);
    }
    assert.deepEqual(await box(resume), before);
    assert.ok(await page.evaluate(() => document.scrollingElement.scrollTop === 0 && document.querySelector(".sidebar").scrollTop === 0));
    await page.screenshot({ path: shotPath(`sidebar-eleven-venues-${name}`) });
    await page.close();
  });

  test(`order tables size their columns to the content and keep Cancel in reach (${name})`, async () => {
    const page = await open(viewport);
    // Whole cells, headings apart, the table inside the screen (scrolling in its own box when it must) and every
    // Cancel whole and uncovered while the table stands scrolled to its start.
    const checkTable = async (table, what) => {
      await table.waitFor();
      const r = await table.evaluate((t) => {
        const cut = [...t.querySelectorAll("th, td")].filter((c) => c.scrollWidth > c.clientWidth + 1).map((c) => c.textContent);
        // the pinned cancel column stands over the others while the table is scrolled
        const heads = [...t.querySelectorAll("th:not(.cancel-cell)")].map((h) => h.getBoundingClientRect());
        const overlaps = heads.some((h, i) => i > 0 && h.left < heads[i - 1].right - 1);
        const panel = t.closest(".chat-layout-panel");
        return { cut, overlaps, sideways: panel.scrollWidth - panel.clientWidth };
      });
      assert.deepEqual(r.cut, [], `${what}: cut cells`);
      assert.ok(!r.overlaps, `${what}: headings overlap`);
      assert.equal(r.sideways, 0, `${what}: the screen scrolls sideways`);
      for (const cancel of await table.getByRole("button", { name: "Cancel" }).all()) {
        await cancel.scrollIntoViewIfNeeded();
        await table.evaluate((t) => t.parentElement.scrollTo({ left: 0 }));
        assert.ok(await inView(cancel), `${what}: a Cancel is out of reach`);
        assert.ok(await cancel.evaluate((b) => b.scrollWidth <= b.clientWidth), `${what}: a Cancel's label is cut`);
      }
    };
    await checkTable(page.getByRole("region", { name: "Open Orders" }).getByRole("table"), "Market Overview");
    await page.screenshot({ path: shotPath(`market-open-orders-${name}`) });
    await page.getByRole("button", { name: "Reports", exact: true }).click();
    await checkTable(page.getByRole("table"), "filled orders");
    await page.getByRole("tab", { name: /Open Orders/ }).click();
    await page.getByRole("button", { name: "Cancel" }).first().waitFor();
    await checkTable(page.getByRole("table"), "open orders");
    const tabs = await page.getByRole("tab").all();
    for (const tab of tabs) assert.ok(await oneLine(tab), `tab "${await tab.textContent()}" wraps`);
    const tops = await Promise.all(tabs.map(async (t) => (await box(t)).y));
    assert.ok(Math.max(...tops) - Math.min(...tops) < 8, "the tabs stand on more than one line");
    await page.screenshot({ path: shotPath(`reports-open-orders-${name}`) });
    await page.close();
  });

  test(`an open order reads whole in both order tables, with the chat as it starts (${name})`, async () => {
    const page = await open(viewport);
    // Nothing to scroll sideways, each cell's text the topmost thing at both its ends, statuses as words.
    const read = (table) =>
      table.evaluate((t) => {
        t.scrollIntoView({ block: "center" });
        const scroller = t.closest(".orders-scroll");
        // line by line: a venue's name may take two
        const covered = [...t.querySelectorAll("td:not(.cancel-cell) > *")].filter((el) =>
          [...el.getClientRects()].some((r) => ![r.left + 1, r.right - 1].every((x) => el.contains(document.elementFromPoint(x, r.top + r.height / 2)))),
        );
        return {
          sideways: scroller.scrollWidth - scroller.clientWidth,
          covered: covered.map((el) => el.textContent),
          statuses: [...t.querySelectorAll(".tag-status")].map((el) => el.textContent),
        };
      });
    const want = { sideways: 0, covered: [], statuses: ["Partially filled", "Open", "Pending new", "Live"] };
    const panel = page.getByRole("region", { name: "Open Orders" }).getByRole("table");
    await panel.getByText("Partially", { exact: false }).waitFor();
    assert.deepEqual(await read(panel), want, "Market Overview");
    await page.getByRole("button", { name: "Reports", exact: true }).click();
    await page.getByRole("tab", { name: /Open Orders/ }).click();
    await page.getByRole("button", { name: "Cancel" }).first().waitFor();
    assert.deepEqual(await read(page.getByRole("table")), want, "Reports");
    await page.screenshot({ path: shotPath(`open-orders-whole-${name}`) });
    await page.close();
  });

  test(`the rule editor does not scroll sideways (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Rules", exact: true }).click();
    await page.getByRole("button", { name: "Create New Rule" }).click();
    const editor = page.getByRole("dialog", { name: "Edit rule" });
    for (const type of ["price_trigger", "spread_trigger"]) {
      await editor.getByLabel("Rule type").selectOption(type);
      // Inside its padding, not just its border: WebKit counts a child reaching into the end padding as overflow.
      const r = await editor.evaluate((el) => {
        const [box, style] = [el.getBoundingClientRect(), getComputedStyle(el)];
        const [left, right] = [box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft), box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight)];
        const out = [...el.children].filter((c) => c.getBoundingClientRect().left < left - 0.5 || c.getBoundingClientRect().right > right + 0.5);
        return { sideways: el.scrollWidth - el.clientWidth, out: out.map((c) => c.className || c.tagName), inside: box.right <= innerWidth };
      });
      assert.deepEqual(r, { sideways: 0, out: [], inside: true }, type);
    }
    await page.close();
  });

  test(`settings keeps every exchange row's buttons together and the news sources inside their column (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const rows = page.locator(".venue-row");
    await page.getByRole("listitem", { name: "Kalshi" }).waitFor();
    assert.equal(await rows.count(), 11);
    for (const row of await rows.all()) {
      const buttons = await Promise.all((await row.getByRole("button").all()).map(box));
      assert.ok(Math.max(...buttons.map((b) => b.y)) - Math.min(...buttons.map((b) => b.y)) < 2, `${await row.getAttribute("aria-label")}: its buttons stand on two lines`);
    }
    const out = await page.evaluate(() => {
      const screen = document.querySelector(".settings-screen");
      const stuck = [...document.querySelectorAll(".sources .source-row")].flatMap((row) => {
        const column = row.closest(".card").getBoundingClientRect();
        return [...row.children].filter((c) => c.getBoundingClientRect().right > column.right - 1).map((c) => c.textContent);
      });
      return { sideways: screen.scrollWidth - screen.clientWidth, stuck };
    });
    assert.deepEqual(out, { sideways: 0, stuck: [] });
    await page.screenshot({ path: shotPath(`settings-eleven-venues-${name}`), fullPage: true });
    await page.close();
  });

  test(`the pause box covers nothing in the Portfolio Manager and the rule editor (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Pause All" }).click();
    await page.getByRole("button", { name: "Resume All" }).waitFor();
    await page.getByRole("button", { name: "Portfolios", exact: true }).click();
    await page.getByRole("button", { name: "Portfolio Manager" }).click();
    const manager = page.getByRole("dialog", { name: "Portfolio Manager" });
    assert.deepEqual(await underPause(manager), [], "templates");
    await page.getByTitle("Use this template").click();
    await page.getByText("Rebalance selected →").click();
    assert.deepEqual(await underPause(manager), [], "preview");
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Confirm & simulate" }).click();
    await manager.getByLabel("Session log").getByText("step 30:", { exact: false }).waitFor();
    assert.deepEqual(await underPause(manager), [], "report");
    await page.screenshot({ path: shotPath(`paused-report-${name}`) });
    await manager.getByRole("button", { name: "Done" }).click();
    await page.getByRole("button", { name: "Rules", exact: true }).click();
    await page.getByRole("button", { name: "Create New Rule" }).click();
    const editor = page.getByRole("dialog", { name: "Edit rule" });
    await editor.getByLabel("Rule type").selectOption("spread_trigger");
    assert.deepEqual(await underPause(editor), [], "rule editor");
    await page.screenshot({ path: shotPath(`paused-rule-editor-${name}`) });
    await page.close();
  });

  test(`rules keep their names, tags and buttons whole (${name})`, async () => {
    const page = await open(viewport);
    await page.getByRole("button", { name: "Rules", exact: true }).click();
    assert.ok(await oneLine(page.getByRole("button", { name: "Create New Rule" })), "Create New Rule wraps");
    const cards = page.locator(".rule-card");
    await cards.first().waitFor();
    for (const card of await cards.all()) {
      const what = await card.getAttribute("aria-label");
      const r = await card.evaluate((c) => {
        const [name, body] = [c.querySelector(".rule-head strong"), c.querySelector(".rule-body")];
        const edge = c.getBoundingClientRect();
        const cut = [...c.querySelectorAll(".tag, button")].filter((t) => {
          const b = t.getBoundingClientRect();
          return b.right > edge.right + 0.5 || b.left < edge.left - 0.5;
        });
        // a name on several lines while it has most of the body's width to itself is fine; squeezed beside the tags is not
        const squeezed = name.offsetHeight > 30 && name.getBoundingClientRect().width < body.getBoundingClientRect().width * 0.6;
        return { cut: cut.map((t) => t.textContent || t.title), squeezed };
      });
      assert.deepEqual(r.cut, [], `${what}: cut off`);
      assert.ok(!r.squeezed, `${what}: the name breaks a word a line`);
      for (const tag of await card.locator(".tag").all()) assert.ok(await oneLine(tag), `${what}: tag "${await tag.textContent()}" wraps`);
    }
    assert.equal(await page.evaluate(() => document.querySelector(".chat-layout-panel").scrollWidth - document.querySelector(".chat-layout-panel").clientWidth), 0, "the screen scrolls sideways");
    await page.screenshot({ path: shotPath(`rules-${name}`) });
    await page.close();
  });

  test(`alert pop-ups stand clear of the update banner's buttons and the chat's header (${name})`, async () => {
    const page = await open(viewport, () => {
      window.__update = { available: true, version: "9.9.9" };
    });
    await showChat(page);
    const banner = page.getByRole("status", { name: "Update" });
    await banner.waitFor();
    await page.evaluate(() => {
      for (let i = 1; i <= 3; i++) window.__emit("watcher-notification", { title: `Alert: BTC above 7${i},000`, body: "kraken bid crossed", type: "alert", ts: Date.now() + i });
    });
    const popups = page.getByRole("alert");
    await popups.nth(2).waitFor();
    // the slide-in over (the pop-up's own animation; its bar pulses for ever)
    for (const p of await popups.all()) await p.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    const keep = [...(await banner.getByRole("button").all()), page.getByRole("complementary", { name: "Chat" }).locator("header").first()];
    const meets = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    for (const p of await popups.all()) {
      const pb = await box(p);
      for (const k of keep) assert.ok(!meets(pb, await box(k)), `a pop-up covers "${(await k.textContent()).trim().slice(0, 30)}"`);
    }
    await page.screenshot({ path: shotPath(`alert-popups-${name}`) });
    await page.close();
  });
}

test("order book rows draw their depth bars over the card and colour asks red and bids green", async () => {
  const page = await open(SIZES[0][1]);
  const card = page.getByRole("region", { name: "OKX order book" });
  await card.waitFor();
  await page.evaluate(() => {
    const side = (from, step) => Array.from({ length: 4 }, (_, i) => ({ price: String(from + i * step), quantity: "0.5" }));
    window.__emit("market-ws-message", { platform: "okx", channel: "orderbook", pair: "BTC-USDT", payload: { bids: side(63999, -1), asks: side(64001, 1) } });
  });
  await card.getByTestId("best-ask").waitFor();
  await card.scrollIntoViewIfNeeded();
  const rows = await card.locator(".ob-row").evaluateAll((list) =>
    list.map((row) => {
      const [bar, price, quantity] = row.children;
      const [p, q, b] = [price.getBoundingClientRect(), quantity.getBoundingClientRect(), bar.getBoundingClientRect()];
      // between the two figures, where the bar is drawn and no text is
      const x = Math.max(b.left + 1, (p.right + q.left) / 2);
      const hit = x < q.left ? document.elementFromPoint(x, p.top + p.height / 2) : null;
      return { side: row.classList.contains("ob-ask") ? "ask" : "bid", colour: getComputedStyle(price).color, barOnTop: hit === bar };
    }),
  );
  assert.equal(rows.length, 8);
  for (const r of rows) assert.equal(r.colour, r.side === "ask" ? "rgb(239, 68, 68)" : "rgb(16, 185, 129)", `${r.side} price colour`);
  // the deepest level of each side spans the row, so its bar shows between the figures
  assert.ok(rows.some((r) => r.side === "ask" && r.barOnTop) && rows.some((r) => r.side === "bid" && r.barOnTop), "depth bars are hidden behind the card");
  await card.screenshot({ path: shotPath("order-book-depth") });
  await page.close();
});

test("the onboarding's check box reads as body text, not as the order dialog's tick", async () => {
  const page = await open(SIZES[0][1], () => {
    window.__answers.get_settings = { ...window.__answers.get_settings, onboarding_done: false };
  });
  const label = page.getByRole("dialog", { name: "Get started" }).locator("label", { hasText: "Don't show this again" });
  const [look, body] = await Promise.all([
    label.evaluate((el) => [getComputedStyle(el).fontSize, getComputedStyle(el).color]),
    page.evaluate(() => [getComputedStyle(document.body).fontSize, getComputedStyle(document.body).color]),
  ]);
  assert.deepEqual(look, body);
  await page.close();
});

test("multi-line keys have a visible label and every key field shows the figures' face", async () => {
  const page = await open(SIZES[0][1]);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  for (const [venue, field] of [["Kalshi", "Private Key (PEM)"], ["Coinbase", "Private Key (EC PEM or Ed25519 secret)"]]) {
    await page.getByRole("listitem", { name: venue }).getByRole("button", { name: "Update" }).click();
    const form = page.getByLabel(`${venue} credentials`);
    const key = form.getByRole("textbox", { name: field, exact: true });
    const label = form.locator("label", { hasText: field });
    assert.equal(await label.count(), 1, `${venue}: the key has no label`);
    const [l, k] = [await box(label), await box(key)];
    assert.ok(l.y + l.height <= k.y + 1 && (await label.isVisible()), `${venue}: no label above the key`);
    for (const input of [key, ...(await form.locator("input").all())])
      assert.match(await input.evaluate((el) => getComputedStyle(el).fontFamily), /^"DM Mono"/, `${venue}: a key field is not monospace`);
    await page.screenshot({ path: shotPath(`credential-form-${venue.toLowerCase()}`) });
    await form.getByRole("button", { name: "Cancel" }).click();
  }
  await page.close();
});

test("the action plan and the preview show a drift that rounds to zero without a minus", async () => {
  const page = await open(SIZES[0][1]);
  await page.getByRole("button", { name: "Portfolios", exact: true }).click();
  await page.getByRole("button", { name: "Portfolio Manager" }).click();
  const manager = page.getByRole("dialog", { name: "Portfolio Manager" });
  await page.getByTitle("Use this template").click();
  await manager.getByText("Rebalance selected →").waitFor();
  assert.doesNotMatch(await manager.locator(".pm-body").innerText(), /-0\.0(?!\d)/, "action plan");
  await page.getByText("Rebalance selected →").click();
  await manager.getByRole("button", { name: "Confirm & simulate" }).waitFor();
  assert.doesNotMatch(await manager.locator(".pm-body").innerText(), /-0\.0(?!\d)/, "preview");
  await page.close();
});

test("a tab's count stands apart from its label", async () => {
  const page = await open(SIZES[0][1]);
  await page.evaluate(() => window.__emit("watcher-notification", { title: "Rule fired", body: "dry run", type: "dry_run", ts: Date.now() }));
  await page.getByRole("button", { name: "Reports", exact: true }).click();
  for (const name of [/^Activity/, /^Open Orders/]) {
    const tab = page.getByRole("tab", { name });
    await tab.click();
    await tab.locator(".badge").waitFor();
    const gap = await tab.evaluate((t) => {
      const range = document.createRange();
      range.selectNodeContents(t.firstChild);
      return t.querySelector(".badge").getBoundingClientRect().left - range.getBoundingClientRect().right;
    });
    assert.ok(gap >= 4, `${name}: the count runs into the label (${gap.toFixed(1)} px)`);
  }
  await page.close();
});

test("at the smallest size the chat starts out of the tables' way, and a width the user set stays theirs", async () => {
  const chatWidth = (page) => page.evaluate(() => Math.round(document.querySelector(".chat-column")?.getBoundingClientRect().width ?? 0));
  const small = await open(SIZES[1][1]);
  const show = small.getByRole("button", { name: "Show chat" });
  assert.ok(await inView(show), "no control brings the chat back");
  assert.ok((await chatWidth(small)) < 60, "the chat takes the tables' room");
  await show.click();
  assert.equal(await chatWidth(small), 420);
  await small.getByRole("button", { name: "Hide chat" }).click();
  assert.ok((await chatWidth(small)) < 60, "Hide chat left it open");
  await small.close();
  const set = await open(SIZES[1][1], () => localStorage.setItem("zorve.chatColW", "380"));
  assert.equal(await chatWidth(set), 380);
  await set.close();
  const wide = await open(SIZES[0][1]);
  assert.equal(await chatWidth(wide), 420);
  await wide.close();
});

test("Escape closes the Indicators menu, and a click beside it lands where it was aimed", async () => {
  const page = await open(SIZES[0][1]);
  const chart = page.getByRole("region", { name: "Market chart" });
  await chart.getByRole("button", { name: "Candles" }).click();
  const menu = page.getByRole("menu", { name: "Indicators" });
  await chart.getByRole("button", { name: /^Indicators/ }).click();
  await menu.waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await menu.count(), 0, "Escape left the menu open");
  await chart.getByRole("button", { name: /^Indicators/ }).click();
  await menu.waitFor();
  await chart.getByRole("button", { name: "Compare" }).click();
  assert.equal(await menu.count(), 0, "the menu stays open");
  assert.match(await chart.getByRole("button", { name: "Compare" }).getAttribute("class"), /is-on/, "the click went to the menu's backdrop");
  await page.close();
});
