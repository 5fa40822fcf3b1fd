import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { BuilderProps } from "../builders/frame";
import { charts } from "../test/fakeCharts";
import { FakeCrest } from "../test/fakeCrest";
import { ChatColumn, type Handover } from "./ChatColumn";
import { HISTORY_KEY, historyOf, quickRoute, readThread, storedForm, welcomeMessage, type ChatMessage } from "./thread";

const KEYED = { claude: false, openai: true };

function mount(fake: FakeCrest, props: { paused?: boolean; handover?: Handover | null; builders?: Record<string, (p: BuilderProps) => React.JSX.Element> } = {}) {
  window.__CREST__ = fake;
  return render(
    <ChatColumn paused={props.paused ?? false} environment="staging" focus="okx" viewContext={{ tab: "Chat", marketTab: "spot", pair: "btcusd" }} handover={props.handover} builders={props.builders} />,
  );
}

// A card that finishes or gives up at a click, to follow what the thread does with it.
const TinyBuilder = ({ done, cancel }: BuilderProps) => (
  <div role="group" aria-label="tiny builder">
    <button type="button" onClick={() => done("✓ Tiny rule armed.")}>Finish</button>
    <button type="button" onClick={cancel}>Give up</button>
  </div>
);
const TINY = { arb: TinyBuilder, news: TinyBuilder, rebalance: TinyBuilder, stealth: TinyBuilder };

const chatCalls = (fake: FakeCrest) => fake.calls.filter((c) => c.command === "chat").map((c) => c.args);
const stored = () => JSON.parse(localStorage.getItem(HISTORY_KEY) ?? "null") as ChatMessage[];
const user = (id: number, text: string): ChatMessage => ({ id, role: "user", text, ts: id });
const reply = (id: number, text: string): ChatMessage => ({ id, role: "assistant", text, provider: "claude", ts: id });

beforeEach(() => localStorage.clear());

describe("thread rules", () => {
  it.each([
    ["missing", null],
    ["unparsable", "{oops"],
    ["not an array", '{"a":1}'],
    ["empty", "[]"],
  ])("a %s stored thread gives the welcome alone", (_n, text) => {
    expect(readThread(text)).toEqual([welcomeMessage()]);
  });

  it("stores the newest 100 without builders, and sends at most 20 prior turns", () => {
    const many: ChatMessage[] = [welcomeMessage(), ...Array.from({ length: 120 }, (_, i) => user(i + 10, `m${i}`)), { id: 999, role: "assistant", wizard: "arb", ts: 1 }];
    const kept = JSON.parse(storedForm(many)) as ChatMessage[];
    expect(kept).toHaveLength(100);
    expect(kept[0].text).toBe("m20");
    expect(kept.some((m) => m.wizard || m.welcome)).toBe(false);
    const h = historyOf([...many, { id: 5, role: "system", text: "boom", error: true, ts: 5 }]);
    expect(h).toHaveLength(20);
    expect(h[19]).toEqual({ role: "user", content: "m119" });
  });

  it.each([
    ["at the end, any case", "Buy 1 BTC at $60k. Shall I place it?", "Buy 1 BTC at $60k."],
    ["without the mark", "Ready.\nshall i place it", "Ready."],
    ["in the middle stays whole", "Shall I place it now or later?", "Shall I place it now or later?"],
  ])("place-confirm %s", (_n, text, shown) => {
    expect(quickRoute(reply(2, text))).toEqual({ id: "place-confirm", shown });
  });
});

describe("chat column", () => {
  it("sends with history and context, shows progress, and renders the reply without markup", async () => {
    const u = userEvent.setup();
    localStorage.setItem(HISTORY_KEY, JSON.stringify([welcomeMessage(), user(10, "hi"), reply(11, "hello"), { id: 12, role: "system", text: "x", error: true, ts: 12 }]));
    const fake = new FakeCrest({ key_status: KEYED }, ["chat"]);
    mount(fake);
    await waitFor(() => expect(screen.getByRole("button", { name: /OpenAI/ })).toHaveAttribute("aria-pressed", "true"));
    expect(screen.getByRole("button", { name: /Claude/ })).toHaveStyle({ opacity: "0.45" });
    expect(screen.getByRole("button", { name: /Gemini/ })).toHaveAttribute("title", "Gemini — add an API key in Settings → AI Providers");
    await u.type(screen.getByLabelText("Message"), "  price of btc?  {Enter}");
    expect(screen.getByLabelText("Message")).toHaveValue("");
    expect(screen.getByText("Thinking…")).toBeInTheDocument();
    act(() => fake.emit("chat-progress", { stage: "tool", tool: "get_price", label: "Checking prices…" }));
    expect(screen.getByText("Checking prices…")).toBeInTheDocument();
    act(() => fake.emit("chat-progress", { stage: "tool", tool: "x" }));
    expect(screen.getByText("Working…")).toBeInTheDocument();
    expect(chatCalls(fake)[0]).toEqual({
      provider: "openai",
      message: "price of btc?",
      history: [
        { role: "user", content: "hi" },
        { role: "assistant", content: "hello" },
      ],
      environment: "staging",
      platform: "okx",
      viewContext: { tab: "Chat", marketTab: "spot", pair: "btcusd" },
    });
    await act(async () => fake.release("chat", { text: "## Price\n**BTC** is <b>up</b> <img src=x onerror=alert(1)> see https://example.org", provider: "openai", chart_data: null }));
    const bubble = (await screen.findAllByTestId("reply")).at(-1)!;
    expect(within(bubble).getByText("OpenAI")).toBeInTheDocument();
    expect(bubble.querySelector("img, b")).toBeNull();
    expect(bubble.textContent).toContain("<img src=x onerror=alert(1)>");
    await u.click(within(bubble).getByText("https://example.org"));
    expect(fake.calls.at(-1)).toEqual({ command: "open_external", args: { url: "https://example.org" } });
    expect(stored().at(-1)).toMatchObject({ role: "assistant", provider: "openai", chartData: null });
  });

  it("turns a failure into a red message and retries the same text after cutting the thread", async () => {
    const u = userEvent.setup();
    let fail = true;
    const fake = new FakeCrest({
      key_status: KEYED,
      chat: () => {
        if (fail) throw new Error("No API key set for openai. Add it in Settings.");
        return { text: "fine", provider: "openai" };
      },
    });
    mount(fake);
    await u.type(await screen.findByLabelText("Message"), "what is up{Enter}");
    expect(await screen.findByText("No API key set for openai. Add it in Settings.")).toBeInTheDocument();
    expect(screen.getByText("Couldn't reach the model.")).toBeInTheDocument();
    fail = false;
    await u.click(screen.getByRole("button", { name: "Resend your last message" }));
    expect(await screen.findByText("fine")).toBeInTheDocument();
    expect(screen.queryByText(/No API key set/)).toBeNull();
    expect(chatCalls(fake).map((c) => c.message)).toEqual(["what is up", "what is up"]);
    expect(stored().filter((m) => m.role === "user")).toHaveLength(1);
  });

  it("asks again before a retry could resend an order request", async () => {
    const u = userEvent.setup();
    localStorage.setItem(HISTORY_KEY, JSON.stringify([reply(10, "Buy 0.1 BTC at $60,000. Shall I place it?")]));
    const fake = new FakeCrest({ key_status: KEYED, chat: () => { throw new Error("provider timeout"); } });
    mount(fake);
    await u.click(await screen.findByText("YES"));
    expect(await screen.findByText("provider timeout")).toBeInTheDocument();
    expect(screen.queryByText("YES")).toBeNull();
    expect(chatCalls(fake).map((c) => c.message)).toEqual(["Yes, place the order."]);
    await u.click(screen.getByRole("button", { name: "Resend your last message" }));
    expect(chatCalls(fake)).toHaveLength(1);
    await u.click(screen.getByText("Keep it"));
    expect(chatCalls(fake)).toHaveLength(1);
    await u.click(screen.getByRole("button", { name: "Resend your last message" }));
    await u.click(screen.getByText("Send again"));
    await waitFor(() => expect(chatCalls(fake)).toHaveLength(2));
  });

  it("shows the no-key and pause footers and dims the Analysis chip", async () => {
    const fake = new FakeCrest({ key_status: () => { throw new Error("keyring locked"); } });
    const view = mount(fake);
    expect(await screen.findByText("Add an AI key in Settings to enable chat.")).toBeInTheDocument();
    expect(screen.getByText(/To chat with the AI, add a provider key/)).toBeInTheDocument();
    expect(screen.getByText("📊 Analysis")).toBeDisabled();
    view.unmount();
    mount(new FakeCrest({ key_status: KEYED }), { paused: true });
    expect(await screen.findByText("AI is paused. Click Resume to re-enable.")).toBeInTheDocument();
    expect(await screen.findByText("Connected. What would you like to do?")).toBeInTheDocument();
    expect(screen.getByText("📊 Analysis")).toBeEnabled();
  });

  it("lands a reply in the cleared thread, drops one that comes after closing, and shows a hand-over once", async () => {
    const u = userEvent.setup();
    const fake = new FakeCrest({ key_status: KEYED }, ["chat"]);
    const handover = { text: "Tell me what you want to build?", nonce: 42 };
    const view = mount(fake, { handover });
    expect(await screen.findByText("Tell me what you want to build?")).toBeInTheDocument();
    await u.type(screen.getByLabelText("Message"), "one{Enter}");
    await u.click(screen.getByText("Clear"));
    await act(async () => fake.release("chat", { text: "late answer", provider: "openai" }));
    expect(await screen.findByText("late answer")).toBeInTheDocument();
    expect(stored().map((m) => m.welcome ?? m.text)).toEqual([true, "late answer"]);

    await u.type(screen.getByLabelText("Message"), "two{Enter}");
    view.unmount();
    await act(async () => fake.release("chat", { text: "dropped", provider: "openai" }));
    expect(stored().at(-1)).toMatchObject({ role: "user", text: "two" });
    mount(fake, { handover });
    await screen.findByText("two");
    expect(screen.queryByText("Tell me what you want to build?")).toBeNull();
    expect(screen.getByRole("button", { name: "Resend your last message" })).toBeInTheDocument();
  });

  it("puts a reply's chart under it until closed; a reopened column shows it again", async () => {
    const u = userEvent.setup();
    const chart = { pair: "ethusd", timeframe: "1D", label: "ETH", current_price: 3000, pending_order: { side: "buy", price: 2900, quantity: 1, currency_pair: "ethusd" } };
    const fake = new FakeCrest({ key_status: KEYED, chat: { text: "Here is ETH.", provider: "claude", chart_data: chart }, fetch_ohlcv: [[1, 3000, 3100, 2900, 3050], [2, 3050, 3100, 3000, 3080]] });
    const view = mount(fake);
    await u.type(await screen.findByLabelText("Message"), "chart eth{Enter}");
    const card = await screen.findByRole("region", { name: "ETH/USD chart" });
    expect(within(card).getByText("1D")).toHaveClass("is-on");
    await waitFor(() => expect(charts.at(-1)!.series[0].priceLines.map((l) => l.title)).toEqual(["BUY 1 ETH @ $2,900"]));
    await u.click(within(card).getByLabelText("Close chart"));
    expect(screen.queryByRole("region", { name: "ETH/USD chart" })).toBeNull();
    view.unmount();
    mount(fake);
    expect(await screen.findByRole("region", { name: "ETH/USD chart" })).toBeInTheDocument();
  });

  it("opens a builder in the thread; its confirmation is stored, sent as history and cleared", async () => {
    const u = userEvent.setup();
    const fake = new FakeCrest({ key_status: KEYED }, ["chat"]);
    mount(fake, { builders: TINY });
    await u.click(await screen.findByRole("button", { name: "📰 Trade the News" }));
    const messages = screen.getByLabelText("Messages");
    await u.click(within(messages).getByRole("button", { name: "Give up" }));
    expect(screen.queryByRole("group", { name: "tiny builder" })).toBeNull();
    await u.click(screen.getByRole("button", { name: "🥷 Stealth order" }));
    expect(stored().some((m) => m.wizard)).toBe(false);
    await u.click(within(messages).getByRole("button", { name: "Finish" }));
    expect(within(messages).getByText("✓ Tiny rule armed.")).toBeInTheDocument();
    expect(within(messages).getByText("system")).toBeInTheDocument();
    expect(stored().at(-1)).toMatchObject({ role: "assistant", provider: "system", text: "✓ Tiny rule armed." });
    await u.type(screen.getByLabelText("Message"), "what did I make?{Enter}");
    expect(chatCalls(fake)[0].history).toEqual([{ role: "assistant", content: "✓ Tiny rule armed." }]);
    for (const name of ["⚡ Build arb strategy", "📰 Trade the News", "⚙️ Automate Portfolio Rebalancing", "🥷 Stealth order", "📊 Analysis"])
      expect(screen.getByRole("button", { name })).toBeDisabled();
    await u.click(screen.getByText("Clear"));
    expect(screen.queryByText("✓ Tiny rule armed.")).toBeNull();
    expect(stored()).toEqual([welcomeMessage()]);
  });

  it("drops a card dismissed while saving without showing its confirmation", async () => {
    const keys = { okx_api_key: true, okx_secret_key: true, okx_passphrase: true };
    const fake = new FakeCrest({ key_status: keys, get_settings: {}, list_templates: [], update_rule: null }, ["update_rule"]);
    window.__CREST__ = fake;
    const u = userEvent.setup();
    render(<ChatColumn paused={false} environment={null} focus={null} viewContext={null} />);
    const click = (name: string | RegExp) => u.click(screen.getByRole("button", { name }));
    await click("🥷 Stealth order");
    await click("Buy");
    await click("Spot");
    await click("Continue");
    await click(/OKX/);
    await click("BTC / USD");
    await u.type(screen.getByPlaceholderText("stop $"), "1");
    await click("Continue");
    await click("Market");
    await u.type(screen.getByPlaceholderText("amount"), "1");
    await click("Review");
    await click("Arm stealth order");
    expect(screen.getByRole("button", { name: "Arming…" })).toBeDisabled();
    await click("Dismiss");
    await act(async () => fake.release("update_rule", null));
    expect(screen.queryByText(/Stealth buy order armed/)).toBeNull();
  });

  it("puts the focus back into the input once it is enabled again", async () => {
    const u = userEvent.setup();
    const fake = new FakeCrest({ key_status: KEYED }, ["chat"]);
    mount(fake);
    await u.type(await screen.findByLabelText("Message"), "hello{Enter}");
    // a browser ignores focus() on a disabled control, the test document does not: record the state at each call
    const focusedWhile: boolean[] = [];
    const focus = vi.spyOn(HTMLInputElement.prototype, "focus").mockImplementation(function (this: HTMLInputElement) {
      focusedWhile.push(this.disabled);
    });
    try {
      await act(async () => fake.release("chat", { text: "hi", provider: "openai" }));
      await screen.findByText("hi");
      expect(focusedWhile).toEqual([false]);
    } finally {
      focus.mockRestore();
    }
  });

  it("scrolls the retry question into view", async () => {
    const u = userEvent.setup();
    const scrolled: Element[] = [];
    const scroll = vi.fn(function (this: Element) {
      scrolled.push(this);
    });
    Element.prototype.scrollIntoView = scroll;
    try {
      localStorage.setItem(HISTORY_KEY, JSON.stringify([user(10, "sell 1 ETH")]));
      mount(new FakeCrest({ key_status: KEYED }));
      await u.click(await screen.findByRole("button", { name: "Resend your last message" }));
      const question = screen.getByText("This message asks to place an order. Send it again?");
      await waitFor(() => expect(scrolled.some((el) => el.contains(question))).toBe(true));
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });
});
