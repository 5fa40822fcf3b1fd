// What the browser tests share: the built page served from loopback, Debian's Chromium, and how a test measures
// what it sees.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { delimiter, extname, join, normalize, resolve } from "node:path";
import { chromium } from "playwright-core";

export const dist = resolve(process.env.CREST_UI_DIST ?? "dist");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".webp": "image/webp", ".woff2": "font/woff2", ".woff": "font/woff" };

function findChromium() {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error("chromium is not on PATH");
}

export function serve() {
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

export function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

// Screenshots go next to the built page, never into the repository.
export function shotPath(name) {
  const dir = join(dist, "..", "screenshots");
  mkdirSync(dir, { recursive: true });
  return join(dir, `${name}.png`);
}

// The server and the browser for one file's tests, there from before the first test to after the last.
// open(viewport, setup) gives a page that setup(page) has prepared, loaded until the pause switch answers.
export function useBrowser() {
  const env = {
    async open(viewport, setup) {
      const page = await env.browser.newPage({ viewport });
      await setup(page);
      await page.goto(env.url);
      await page.getByRole("button", { name: /^(Pause|Resume) All$/ }).waitFor();
      await page.waitForFunction(() => !document.querySelector(".pause-toggle").disabled);
      return page;
    },
  };
  before(async () => {
    assert.ok(existsSync(join(dist, "index.html")), `${dist}/index.html is missing: build the interface first`);
    env.server = await serve();
    env.browser = await launch();
    env.url = `http://127.0.0.1:${env.server.address().port}/`;
  });
  after(async () => {
    await env.browser?.close();
    env.server?.close();
  });
  return env;
}

export const box = async (locator) => {
  const b = await locator.boundingBox();
  assert.ok(b, "not laid out");
  return b;
};

// Drawn and not covered, clipped or scrolled away: what lies under its centre is the element itself.
export const uncovered = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
  });

// Whether all the text inside stands on one line: the text's line boxes share one top (give or take 8 px).
export const oneLine = (locator) =>
  locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top);
    return tops.length > 0 && Math.max(...tops) - Math.min(...tops) < 8;
  });

// A narrow window starts with the chat folded: a test that uses the chat there opens it as a user would.
export async function showChat(page) {
  const show = page.getByRole("button", { name: "Show chat" });
  if (await show.count()) await show.click();
  await page.getByRole("complementary", { name: "Chat" }).waitFor();
}
