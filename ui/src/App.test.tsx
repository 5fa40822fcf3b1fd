import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { FakeCrest } from "./test/fakeCrest";

const CORE_SETTINGS = {
  paused: false,
  dry_run: false,
  max_order_usd: 250,
  sfox_environment: "production",
  exchanges_enabled: { kraken: false },
  alerts_popup: true,
  alerts_sound: false,
  alerts_volume: 0.5,
  onboarding_done: true,
};
const OKX_KEYS = { okx_api_key: true, okx_secret_key: true, okx_passphrase: true, kraken_api_key: true, kraken_private_key: true };

function core(extra: Record<string, unknown> = {}, hold: string[] = []) {
  return new FakeCrest(
    {
      get_pause_state: false,
      get_settings: CORE_SETTINGS,
      key_status: OKX_KEYS,
      aggregated_instruments: [],
      get_orders: [],
      aggregated_ohlcv: {},
      ws_subscribe: null,
      set_pause_state: null,
      save_settings: (a: Record<string, unknown>) => a.settings,
      "updater:check": null,
      "app:version": "0.1.0",
      ...extra,
    },
    hold,
  );
}

function mount(fake: FakeCrest) {
  window.__CREST__ = fake;
  return render(<App />);
}

const toggle = () => screen.getByRole("button", { name: /Pause All|Resume All/ });

describe("shell", () => {
  it("shows the defaults with the toggle disabled until the first loads answer", async () => {
    const fake = core({}, ["get_settings"]);
    mount(fake);
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    expect(toggle()).toBeDisabled();
    expect(screen.getByText("Dry Run")).toBeInTheDocument();
    expect(screen.getByText("Staging")).toBeInTheDocument();
    await act(async () => fake.release("get_settings", CORE_SETTINGS));
    await waitFor(() => expect(toggle()).toBeEnabled());
    expect(screen.getByText("Live")).toBeInTheDocument();
    expect(screen.getByText("Production")).toBeInTheDocument();
  });

  it("draws each screen's own icon in the sidebar", () => {
    mount(core());
    const nav = screen.getByRole("navigation", { name: "Screens" });
    expect(within(nav).getAllByRole("button").map((b) => [b.textContent, b.querySelector("svg")?.dataset.icon])).toEqual([
      ["Chat & Trade", "speech bubble"],
      ["Portfolios", "wallet"],
      ["Rules", "lightning bolt"],
      ["Reports", "bulleted list"],
      ["Settings", "gear"],
    ]);
  });

  it("follows the pause event only, on every screen", async () => {
    const fake = core();
    mount(fake);
    await waitFor(() => expect(fake.listeners("pause-state-changed")).toBe(1));
    await userEvent.click(toggle());
    expect(fake.calls.filter((c) => c.command === "set_pause_state").at(-1)?.args).toEqual({ paused: true });
    expect(toggle()).toHaveTextContent("Pause All");
    act(() => fake.emit("pause-state-changed", true));
    expect(toggle()).toHaveTextContent("Resume All");
    expect(screen.getByText(/All Adapters Paused — No orders or AI calls will be made/)).toBeInTheDocument();
    for (const name of ["Reports", "Settings", "Chat & Trade"]) {
      await userEvent.click(screen.getByRole("button", { name }));
      expect(toggle()).toBeEnabled();
    }
  });

  it("shows a failing toggle's error text unchanged", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = core({
      set_pause_state: () => {
        throw new Error("settings.json: Permission denied");
      },
    });
    mount(fake);
    await waitFor(() => expect(toggle()).toBeEnabled());
    await userEvent.click(toggle());
    expect(await screen.findByText("settings.json: Permission denied")).toBeInTheDocument();
    spy.mockRestore();
  });

  it("opens onboarding on a first run and stores the choice only when ticked", async () => {
    const fake = core({ get_settings: { ...CORE_SETTINGS, onboarding_done: false } });
    mount(fake);
    const card = await screen.findByRole("dialog", { name: "Get started" });
    await userEvent.click(within(card).getByLabelText("Don't show this again"));
    await userEvent.click(within(card).getByRole("button", { name: "Take me to Settings" }));
    expect(screen.queryByRole("dialog", { name: "Get started" })).not.toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    const save = fake.calls.find((c) => c.command === "save_settings");
    expect((save?.args.settings as Record<string, unknown>).onboarding_done).toBe(true);
  });

  it("lists notifications, pops up alerts only, and drops the oldest pop-up beyond five", async () => {
    const fake = core();
    mount(fake);
    await waitFor(() => expect(fake.listeners("watcher-notification")).toBe(1));
    act(() => {
      fake.emit("watcher-notification", { title: "Order placed", type: "order", ts: 1 });
      for (let i = 0; i < 6; i++) fake.emit("watcher-notification", { title: `Alert ${i}`, type: "alert", ts: 10 + i });
      fake.emit("watcher-notification", null);
    });
    const popups = screen.getAllByRole("alert");
    expect(popups.map((p) => p.querySelector("strong")?.textContent)).toEqual(["Alert 5", "Alert 4", "Alert 3", "Alert 2", "Alert 1"]);
    await userEvent.click(within(popups[0]).getByRole("button", { name: "Dismiss" }));
    expect(screen.getAllByRole("alert")).toHaveLength(4);

    await userEvent.click(screen.getByRole("button", { name: "Reports" }));
    await userEvent.click(screen.getByRole("tab", { name: /Activity/ }));
    const items = within(screen.getByRole("list", { name: "Activity" })).getAllByRole("listitem");
    expect(items).toHaveLength(8);
    expect(items[7]).toHaveTextContent("Order placed");
    act(() => {
      for (let i = 0; i < 260; i++) fake.emit("watcher-notification", { title: `n${i}`, type: "info", ts: i });
    });
    expect(within(screen.getByRole("list", { name: "Activity" })).getAllByRole("listitem")).toHaveLength(250);
  });

  it("flashes the alert's highlights even with pop-ups off, and the test alert never flashes", async () => {
    const fake = core({ get_settings: { ...CORE_SETTINGS, alerts_popup: false } });
    mount(fake);
    await waitFor(() => expect(fake.listeners("watcher-notification")).toBe(1));
    const flashes: unknown[] = [];
    window.addEventListener("zorve-ob-flash", (e) => flashes.push((e as CustomEvent).detail));
    const hl = [{ platform: "okx", side: "bid", price: 100, is_perp: false }];
    act(() => fake.emit("watcher-notification", { title: "Alert", type: "alert", ts: 5, highlights: hl }));
    expect(flashes).toEqual([{ highlights: hl, ts: 5 }]);
    expect(window.__zorveLastFlash).toEqual({ highlights: hl, ts: 5 });
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    act(() => {
      window.dispatchEvent(new CustomEvent("__zorve_test_alert", { detail: { title: "Alert: Test", type: "alert", highlights: hl } }));
    });
    expect(flashes).toHaveLength(1);
  });

  it("drops the focus when the focused venue is switched off", async () => {
    const fake = core({ get_settings: { ...CORE_SETTINGS, exchanges_enabled: {} } });
    mount(fake);
    const conn = await screen.findByRole("navigation", { name: "Connections" });
    await waitFor(() => expect(within(conn).getByRole("button", { name: /Kraken/ })).toBeInTheDocument());
    await userEvent.click(within(conn).getByRole("button", { name: /Kraken/ }));
    expect(within(conn).getByRole("button", { name: /Kraken/ })).toHaveClass("is-current");
    expect(screen.queryByRole("region", { name: "OKX order book" })).not.toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Kraken order book" })).toBeInTheDocument();
    expect(fake.calls.some((c) => c.command === "get_orders" && c.args.platform === "kraken")).toBe(true);
  });
});

describe("chat column in the shell", () => {
  it("offers the five chips in the welcome message and no launcher elsewhere", async () => {
    mount(core({ key_status: { ...OKX_KEYS, claude: true } }));
    const chat = await screen.findByRole("complementary", { name: "Chat" });
    const welcome = (await within(chat).findByText("Connected. What would you like to do?")).closest(".bubble")!;
    expect(within(welcome as HTMLElement).getAllByRole("button").map((b) => [b.textContent, b.getAttribute("title")])).toEqual([
      ["⚡ Build arb strategy", "Build a cross-exchange arbitrage strategy step by step"],
      ["📰 Trade the News", "Listen for a news event and trade or alert on the outcome"],
      ["⚙️ Automate Portfolio Rebalancing", "Automatically rebalance your portfolio to a template when a market event occurs"],
      ["🥷 Stealth order", "Arm a stop order that's held locally and only submitted when the stop hits"],
      ["📊 Analysis", "Get a brief AI snapshot of the crypto markets"],
    ]);
    expect(screen.getAllByText("🥷 Stealth order")).toHaveLength(1);
  });

  it("hands a rule idea to the assistant once per click, with the input focused", async () => {
    const u = userEvent.setup();
    mount(core({ key_status: { ...OKX_KEYS, claude: true }, list_rules: [] }));
    await u.click(await screen.findByRole("button", { name: "Rules" }));
    await u.click(await screen.findByRole("button", { name: "Create New Rule" }));
    await u.click(screen.getByRole("button", { name: "Or ask your AI:" }));
    expect(screen.queryByRole("dialog", { name: "Edit rule" })).toBeNull();
    const chat = screen.getByRole("complementary", { name: "Chat" });
    expect(await within(chat).findAllByText("Tell me what you want to build?")).toHaveLength(1);
    await waitFor(() => expect(screen.getByLabelText("Message")).toHaveFocus());
    await u.click(screen.getByRole("button", { name: "Settings" }));
    await u.click(screen.getByRole("button", { name: "Rules" }));
    await within(screen.getByRole("complementary", { name: "Chat" })).findByText("Connected. What would you like to do?");
    expect(screen.getAllByText("Tell me what you want to build?")).toHaveLength(1);
    await u.click(await screen.findByRole("button", { name: "Create New Rule" }));
    await u.click(screen.getByRole("button", { name: "Or ask your AI:" }));
    await waitFor(() => expect(screen.getAllByText("Tell me what you want to build?")).toHaveLength(2));
  });
});

describe("pointers to Settings", () => {
  it("name the sections as the Settings screen heads them", async () => {
    const u = userEvent.setup();
    const places: string[] = [];
    const named = (text: string | null) => places.push(/Settings → ([^.]+)/.exec(text ?? "")?.[1] ?? `no section in: ${text}`);
    const first = mount(core());
    named((await screen.findByText(/^Welcome to ZORVE Crest/)).textContent);
    first.unmount();
    mount(core({ key_status: { ...OKX_KEYS, openai: true } }));
    named((await screen.findByRole("button", { name: /Gemini/ })).getAttribute("title"));
    await u.click(screen.getByRole("button", { name: "Settings" }));
    for (const place of places) expect(await screen.findByRole("heading", { name: place })).toBeInTheDocument();
  });

  it("a chat that fails for want of the chosen provider's key says so and leads to the key's section", async () => {
    const u = userEvent.setup();
    mount(core({ key_status: { ...OKX_KEYS, openai: true }, chat: () => Promise.reject("No API key set for gemini. Add it in Settings.") }));
    const chat = await screen.findByRole("complementary", { name: "Chat" });
    const ask = async (text: string) => {
      await u.type(await within(chat).findByLabelText("Message"), `${text}{Enter}`);
      await within(chat).findAllByRole("alert");
    };
    await ask("price of btc?");
    expect(within(chat).getByText("Couldn't reach the model.")).toBeInTheDocument();
    await u.click(within(chat).getByRole("button", { name: /Gemini/ }));
    await ask("and now?");
    expect(within(chat).queryByText("Couldn't reach the model.")).toBeNull();
    expect(within(chat).getByText("No Gemini API key.")).toBeInTheDocument();
    await u.click(within(chat).getByRole("button", { name: "Add it in Settings → AI Providers" }));
    expect(await screen.findByRole("heading", { name: "AI Providers" })).toBeInTheDocument();
  });
});

describe("Market Overview", () => {
  it("shows live prices and books from the feed and sends an order through the dialog", async () => {
    const fake = core({
      get_settings: { ...CORE_SETTINGS, dry_run: true },
      place_manual_order: { dry_run: true, value_usd: 50, result: { simulated: true } },
    });
    mount(fake);
    await screen.findByRole("region", { name: "OKX order book" });
    await waitFor(() => expect(fake.calls.some((c) => c.command === "ws_subscribe")).toBe(true));
    expect(fake.calls.filter((c) => c.command === "ws_subscribe").map((c) => c.args)).toEqual([{ platform: "okx", pairs: ["BTC-USDT"] }]);
    expect(screen.getByText("Waiting for stream…")).toBeInTheDocument();

    await act(async () => {
      fake.emit("market-ws-message", { platform: "okx", channel: "ticker", pair: "BTC-USDT", payload: { last: "64000.5", ask: 64001 } });
      fake.emit("market-ws-message", {
        platform: "okx",
        channel: "orderbook",
        pair: "btc-usdt",
        payload: { bids: [{ price: "63999", quantity: "0.5" }], asks: [{ price: "64001", quantity: "1.25" }] },
      });
      await new Promise((r) => requestAnimationFrame(r));
    });
    expect(screen.getByTestId("chip-okx")).toHaveTextContent("$64,000.50");
    await act(async () => {
      fake.emit("market-ws-status", { platform: "okx", state: "disconnected", message: "connection closed" });
      await new Promise((r) => requestAnimationFrame(r));
    });
    expect(screen.getByRole("status")).toHaveTextContent("Feed disconnected: connection closed");
    await act(async () => {
      fake.emit("market-ws-status", { platform: "okx", state: "connected" });
      await new Promise((r) => requestAnimationFrame(r));
    });
    expect(screen.queryByText(/Feed disconnected/)).not.toBeInTheDocument();
    const book = screen.getByRole("region", { name: "OKX order book" });
    expect(within(book).getByTestId("best-ask")).toHaveTextContent("64001.00");
    expect(within(book).getByText("spread 2.00")).toBeInTheDocument();

    fireEvent.mouseEnter(within(book).getByTestId("best-ask").parentElement!);
    await userEvent.click(within(book).getByRole("button", { name: "BUY" }));
    const dialog = screen.getByRole("dialog", { name: "Order entry" });
    await userEvent.type(within(dialog).getByLabelText("Amount"), "50");
    await userEvent.click(within(dialog).getByRole("button", { name: "Review order" }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Confirm (simulate)" }));
    expect(await within(dialog).findByText("Simulated buy (Dry Run — no real order placed).")).toBeInTheDocument();
    const sent = fake.calls.find((c) => c.command === "place_manual_order")!.args;
    expect(sent).toEqual({
      platform: "okx",
      params: { side: "buy", currency_pair: "BTC-USDT", quantity: 0.000781, order_type: "limit", price: 64001 },
      refPrice: 64001,
    });
  });

  it("says so when no venue is enabled, and explains missing perpetual venues", async () => {
    const fake = core({ key_status: {} });
    mount(fake);
    expect(await screen.findByText("No enabled exchange. Toggle one on in the sidebar.")).toBeInTheDocument();
    expect(screen.getByText("No exchange enabled. Add one in Settings.")).toBeInTheDocument();
  });

  it("shows the perpetual message when only spot venues are enabled", async () => {
    const fake = core({ key_status: { kraken_api_key: true, kraken_private_key: true }, get_settings: { ...CORE_SETTINGS, exchanges_enabled: {} } });
    mount(fake);
    await screen.findByRole("region", { name: "Kraken order book" });
    await userEvent.click(screen.getByRole("tab", { name: "Perps" }));
    expect(screen.getByText(/None of the enabled exchanges support perpetual swaps for this pair yet/)).toBeInTheDocument();
  });
});
