// The built page in Debian's Chromium: the shell starts, follows the core's events and shows notifications.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { delimiter, extname, join, normalize, resolve } from "node:path";
import { chromium } from "playwright-core";

const dist = resolve(process.env.CREST_UI_DIST ?? "dist");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".webp": "image/webp" };

function findChromium() {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error("chromium is not on PATH");
}

function serve() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r(server)));
}

// Stands in for the host: commands answer from a table, set_pause_state answers and then emits the event.
function mockCrest() {
  const handlers = new Map();
  const emit = (event, payload) => (handlers.get(event) ?? []).forEach((h) => h(payload));
  let paused = false;
  window.__calls = [];
  window.__emit = emit;
  window.__CREST__ = {
    invoke(command, args = {}) {
      window.__calls.push([command, args]);
      if (command === "get_pause_state") return Promise.resolve(paused);
      if (command === "get_settings")
        return Promise.resolve({ paused, dry_run: true, max_order_usd: 0, sfox_environment: "staging" });
      if (command === "set_pause_state") {
        paused = args.paused;
        setTimeout(() => emit("pause-state-changed", paused), 50);
        return Promise.resolve(null);
      }
      return Promise.reject(`Command ${command} not found`);
    },
    listen(event, handler) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return Promise.resolve(() => handlers.set(event, handlers.get(event).filter((h) => h !== handler)));
    },
  };
}

test("the built shell runs in Chromium against the page API", async () => {
  assert.ok(existsSync(join(dist, "index.html")), `${dist}/index.html is missing: build the interface first`);
  const server = await serve();
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    // The browser asks for a favicon on its own; the app's window never does.
    page.on("console", (m) => m.type() === "error" && !m.text().startsWith("Failed to load resource") && problems.push(m.text()));
    page.on("response", (r) => r.status() >= 400 && !r.url().endsWith("/favicon.ico") && problems.push(`${r.url()}: ${r.status()}`));
    page.on("requestfailed", (r) => problems.push(`${r.url()}: ${r.failure()?.errorText}`));
    await page.addInitScript(mockCrest);
    await page.goto(`http://127.0.0.1:${server.address().port}/`);

    const toggle = page.getByRole("button", { name: "Pause All" });
    await toggle.waitFor();
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    assert.equal(await page.title(), "ZORVE Crest");
    await page.waitForFunction(() => !document.querySelector(".pause-toggle").disabled);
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
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    server.close();
  }
});
