import { useCallback, useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { errorText, invoke, listen } from "../bridge";
import { BUILDERS } from "../builders/kinds";
import type { BuilderProps } from "../builders/frame";
import { PriceChartCard } from "../components/PriceChartCard";
import { inSettings } from "../lib/settings";
import backClaude from "../assets/chat_back.webp";
import backGemini from "../assets/chat_back_gemini.webp";
import backOpenai from "../assets/chat_back_openai.webp";
import { Reply } from "./Reply";
import {
  anyAiKey,
  asksForOrder,
  firstKeyed,
  historyOf,
  HISTORY_KEY,
  NO_TEXT,
  progressLabel,
  PROVIDERS,
  quickRoute,
  readThread,
  retryTarget,
  storedForm,
  welcomeMessage,
  YES_TEXT,
  type ChatMessage,
  type ChatReply,
} from "./thread";

export interface ViewContext {
  tab?: string;
  marketTab?: string;
  pair?: string;
  category?: string;
  market?: string;
}

export interface Handover {
  text: string;
  nonce: number;
}

const BACKGROUNDS: Record<string, string> = { claude: backClaude, openai: backOpenai, gemini: backGemini };

const BUILDER_CHIPS = [
  { kind: "arb", label: "⚡ Build arb strategy", tip: "Build a cross-exchange arbitrage strategy step by step" },
  { kind: "news", label: "📰 Trade the News", tip: "Listen for a news event and trade or alert on the outcome" },
  { kind: "rebalance", label: "⚙️ Automate Portfolio Rebalancing", tip: "Automatically rebalance your portfolio to a template when a market event occurs" },
  { kind: "stealth", label: "🥷 Stealth order", tip: "Arm a stop order that's held locally and only submitted when the stop hits" },
];

const WELCOME_NO_KEY = `Welcome to ZORVE Crest. To chat with the AI, add a provider key (Claude, OpenAI or Gemini) in ${inSettings("ai")}. The strategy builders below work without AI — try one to get started.`;
const WELCOME_KEY = "Connected. What would you like to do?";
const ANALYSIS =
  "Build a short analysis of the crypto currency markets, and keeping it brief: Market Cap, Fear and Greed index, Top movers, news alerts, important financial reports due today or this week.";

// Each hand-over is shown once, also across closing and reopening the column.
const shownHandovers = new Set<number>();

function readStored(): ChatMessage[] {
  try {
    return readThread(localStorage.getItem(HISTORY_KEY));
  } catch {
    return [welcomeMessage()];
  }
}

const providerName = (id: string | undefined) => PROVIDERS.find((p) => p.id === id)?.name ?? id ?? "";

function ProviderMark({ id, size = 24 }: { id: string; size?: number }) {
  const accent = PROVIDERS.find((p) => p.id === id)?.accent ?? "#9CA3AF";
  const side = Math.max(7, Math.round(size * 0.55));
  return <span className="venue-dot" aria-hidden="true" style={{ width: side, height: side, background: accent }} />;
}

// A builder card grows as its steps go on, past the fold: each time it grows, the thread (and nothing around
// it) scrolls until the card's actions are in view.
function BuilderFrame({ children }: { children: ReactNode }) {
  const frame = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = frame.current;
    const list = el?.closest(".chat-messages");
    if (!el || !list || typeof ResizeObserver === "undefined") return;
    let height = 0;
    const ro = new ResizeObserver(() => {
      const grown = el.offsetHeight > height;
      height = el.offsetHeight;
      if (!grown) return;
      const below = (el.querySelector(".builder-foot") ?? el).getBoundingClientRect().bottom - list.getBoundingClientRect().bottom;
      if (below > 0) list.scrollTop += below + parseFloat(getComputedStyle(list).paddingBottom || "0");
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return (
    <div className="chat-builder" ref={frame}>
      {children}
    </div>
  );
}

export function ChatColumn({
  paused,
  environment,
  focus,
  viewContext,
  handover,
  onReply,
  onSettings,
  builders = BUILDERS,
}: {
  paused: boolean;
  environment: string | null;
  focus: string | null;
  viewContext: ViewContext | null;
  handover?: Handover | null;
  onReply?: () => void;
  onSettings?: () => void;
  builders?: Record<string, ComponentType<BuilderProps>>;
}) {
  const [thread, setThread] = useState<ChatMessage[]>(readStored);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState("");
  const [keys, setKeys] = useState<Record<string, boolean>>({});
  const [provider, setProvider] = useState("claude");
  const [closedCharts, setClosedCharts] = useState<Set<number>>(new Set());
  const [confirmRetry, setConfirmRetry] = useState(false);
  const threadRef = useRef(thread);
  threadRef.current = thread;
  const busyRef = useRef(false);
  const open = useRef(true);
  const inputEl = useRef<HTMLInputElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const retryQuestion = useRef<HTMLDivElement>(null);
  const refocus = useRef(false);

  useEffect(() => {
    open.current = true;
    let unlisten: (() => void) | undefined;
    let gone = false;
    invoke<Record<string, boolean> | null>("key_status")
      .then((s) => {
        if (gone) return;
        const status = s && typeof s === "object" ? s : {};
        setKeys(status);
        setProvider(firstKeyed(status));
      })
      .catch(() => {});
    listen("chat-progress", (p) => !gone && setProgress(progressLabel(p)))
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch(() => {});
    return () => {
      gone = true;
      open.current = false;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    try {
      localStorage.setItem(HISTORY_KEY, storedForm(thread));
    } catch {
      // storage full or unavailable: the thread lives on in memory
    }
  }, [thread]);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [thread, busy]);

  // The question's buttons would otherwise sit below the fold.
  useEffect(() => {
    if (confirmRetry) retryQuestion.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [confirmRetry]);

  // A disabled input cannot take the focus, so it moves back once the re-render has enabled it.
  useEffect(() => {
    if (busy || !refocus.current) return;
    refocus.current = false;
    inputEl.current?.focus();
  }, [busy]);

  const update = useCallback((f: (t: ChatMessage[]) => ChatMessage[]) => {
    threadRef.current = f(threadRef.current);
    setThread(threadRef.current);
  }, []);

  useEffect(() => {
    if (!handover || shownHandovers.has(handover.nonce)) return;
    shownHandovers.add(handover.nonce);
    const now = Date.now();
    update((t) => [...t, { id: now, role: "assistant", text: handover.text, provider, ts: now }]);
    inputEl.current?.focus();
    // the provider selected at the moment the hand-over arrives styles it
  }, [handover, update]);

  const ask = async (message: string, history: ReturnType<typeof historyOf>) => {
    busyRef.current = true;
    setBusy(true);
    try {
      const r = await invoke<ChatReply>("chat", {
        provider,
        message,
        history,
        environment: environment ?? null,
        platform: focus ?? null,
        viewContext: viewContext ?? null,
      });
      if (!open.current) return;
      const now = Date.now();
      update((t) => [
        ...t,
        { id: now + 1, role: "assistant", text: typeof r?.text === "string" ? r.text : "", provider: r?.provider ?? provider, chartData: r?.chart_data ?? null, ts: now },
      ]);
      onReply?.();
    } catch (e) {
      if (!open.current) return;
      const now = Date.now();
      const missingKey = keys[provider] === true ? undefined : provider;
      update((t) => [...t, { id: now, role: "system", text: errorText(e), ts: now, error: true, missingKey }]);
    } finally {
      busyRef.current = false;
      if (open.current) {
        refocus.current = true;
        setBusy(false);
        setProgress("");
      }
    }
  };

  const send = (given?: string) => {
    const fromInput = given === undefined;
    const text = (given ?? input).trim();
    if (text === "" || busyRef.current) return;
    if (fromInput) setInput("");
    setConfirmRetry(false);
    const history = historyOf(threadRef.current);
    const now = Date.now();
    update((t) => [...t, { id: now, role: "user", text, ts: now }]);
    setProgress("Thinking…");
    ask(text, history);
  };

  const retry = (confirmed = false) => {
    const t = threadRef.current;
    const at = retryTarget(t);
    if (at < 0 || busyRef.current) return;
    const target = t[at];
    if (!confirmed && asksForOrder(target.text!)) {
      setConfirmRetry(true);
      return;
    }
    setConfirmRetry(false);
    const history = historyOf(t.slice(0, at));
    update((list) => list.slice(0, at + 1));
    setProgress("Retrying…");
    ask(target.text!, history);
  };

  const startBuilder = (kind: string) => {
    if (busyRef.current) return;
    const now = Date.now();
    update((t) => [...t, { id: now, role: "assistant", wizard: kind, ts: now }]);
  };

  const clear = () => {
    setConfirmRetry(false);
    update(() => [welcomeMessage()]);
  };

  const hasKey = anyAiKey(keys);
  const last = thread[thread.length - 1];
  const showRetry = !busy && thread.some((m) => m.role === "user" && (m.text ?? "").trim() !== "");
  // A key stored since the failure leaves only the retry.
  const failure = !last?.error ? null : !last.missingKey ? "unreachable" : keys[last.missingKey] === true ? null : "no key";
  const chips = BUILDER_CHIPS.filter((c) => builders[c.kind]);

  const bubble = (m: ChatMessage) => {
    if (m.wizard) {
      const Builder = builders[m.wizard];
      return Builder ? (
        <BuilderFrame key={m.id}>
          <Builder
            keyStatus={keys}
            done={(text) => {
              update((t) => t.map((x) => (x.id === m.id ? { id: m.id, role: "assistant", provider: "system", text, ts: Date.now() } : x)));
              onReply?.();
            }}
            cancel={() => update((t) => t.filter((x) => x.id !== m.id))}
          />
        </BuilderFrame>
      ) : null;
    }
    if (m.welcome) {
      return (
        <div className="chat-row is-assistant" key={m.id}>
          <div className="bubble bubble-assistant provider-claude">
            <p>{hasKey ? WELCOME_KEY : WELCOME_NO_KEY}</p>
            <div className="chat-chips">
              {chips.map((c) => (
                <button key={c.kind} type="button" className="chip" title={c.tip} disabled={busy} onClick={() => startBuilder(c.kind)}>
                  {c.label}
                </button>
              ))}
              <button type="button" className="chip" title="Get a brief AI snapshot of the crypto markets" disabled={busy || !hasKey} onClick={() => send(ANALYSIS)}>
                📊 Analysis
              </button>
            </div>
            {hasKey && (
              <div className="chat-suggestions">
                <div>Try asking:</div>
                <div>• What is happening today in the market?</div>
                <div>• Can you setup a limit order?</div>
                <div>• What are you capable of doing?</div>
              </div>
            )}
          </div>
        </div>
      );
    }
    if (m.role === "user") {
      return (
        <div className="chat-row is-user" key={m.id}>
          <div className="bubble bubble-user">{m.text}</div>
        </div>
      );
    }
    if (m.error) {
      return (
        <div className="chat-row is-system" key={m.id}>
          <div className="bubble bubble-error" role="alert">
            <Reply text={m.text ?? ""} />
          </div>
        </div>
      );
    }
    const route = quickRoute(m);
    const chart = m.chartData && !closedCharts.has(m.id) ? m.chartData : null;
    return (
      <div className="chat-row is-assistant" key={m.id}>
        <div className={`bubble bubble-assistant provider-${m.provider ?? "claude"}`} data-testid="reply">
          <div className="bubble-meta">{providerName(m.provider)}</div>
          <Reply text={route ? route.shown : (m.text ?? "")} />
        </div>
        {route && m === last && !busy && (
          <div className="chat-quick">
            <button type="button" className="quick-yes" onClick={() => send(YES_TEXT)}>
              YES
            </button>
            <button type="button" onClick={() => send(NO_TEXT)}>
              CANCEL
            </button>
          </div>
        )}
        {chart && (
          <PriceChartCard
            pair={chart.pair || "btcusd"}
            timeframe={chart.timeframe || "1W"}
            pendingOrder={chart.pending_order ?? undefined}
            onClose={() => setClosedCharts((s) => new Set(s).add(m.id))}
          />
        )}
      </div>
    );
  };

  return (
    <div className="chat">
      <header className="chat-head" data-keep-clear>
        <div className="provider-switch" role="group" aria-label="Provider">
          {PROVIDERS.map((p) => {
            const keyed = keys[p.id] === true;
            const selected = provider === p.id;
            return (
              <button
                key={p.id}
                type="button"
                className={selected ? "is-selected" : ""}
                aria-pressed={selected}
                style={{ opacity: keyed || selected ? 1 : 0.45 }}
                title={keyed ? p.name : `${p.name} — add an API key in ${inSettings("ai")}`}
                onClick={() => setProvider(p.id)}
              >
                <ProviderMark id={p.id} />
                {p.name}
              </button>
            );
          })}
        </div>
        <button type="button" onClick={clear}>
          Clear
        </button>
      </header>
      <div className="chat-messages" style={{ backgroundImage: `url(${BACKGROUNDS[provider] ?? backClaude})` }} aria-label="Messages">
        {thread.map(bubble)}
        {busy && (
          <div className="chat-row is-assistant">
            <div className="bubble bubble-assistant bubble-busy">
              <span className="pulse" />
              <span className="pulse" />
              <span className="pulse" />
              <em>{progress}</em>
            </div>
          </div>
        )}
        {showRetry && (
          <div className="chat-retry">
            {failure === "unreachable" && <span className="red">Couldn't reach the model.</span>}
            {failure === "no key" && (
              <>
                <span className="red">No {providerName(last.missingKey)} API key.</span>
                {onSettings && (
                  <button type="button" onClick={onSettings}>
                    Add it in {inSettings("ai")}
                  </button>
                )}
              </>
            )}
            {confirmRetry ? (
              <div className="chat-retry-question" ref={retryQuestion}>
                <span>This message asks to place an order. Send it again?</span>
                <button type="button" className="retry-confirm" onClick={() => retry(true)}>
                  Send again
                </button>
                <button type="button" onClick={() => setConfirmRetry(false)}>
                  Keep it
                </button>
              </div>
            ) : (
              <button type="button" className={last?.error ? "retry is-failed" : "retry"} title="Resend your last message" aria-label="Resend your last message" onClick={() => retry()}>
                ↻ Retry
              </button>
            )}
          </div>
        )}
        <div ref={end} />
      </div>
      <footer className="chat-foot">
        {paused ? (
          <p className="amber">AI is paused. Click Resume to re-enable.</p>
        ) : !hasKey ? (
          <p className="faint">Add an AI key in Settings to enable chat.</p>
        ) : (
          <form
            className="chat-form"
            onSubmit={(e) => {
              e.preventDefault();
              send();
            }}
          >
            <input
              ref={inputEl}
              aria-label="Message"
              placeholder="Ask to Trade, Alert or Automate"
              value={input}
              disabled={busy}
              onChange={(e) => setInput(e.target.value)}
            />
            <button type="submit" disabled={busy || input.trim() === ""}>
              {busy ? "…" : "Send"}
            </button>
          </form>
        )}
      </footer>
    </div>
  );
}
