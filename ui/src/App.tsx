import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { errorText, invoke, listen } from "./bridge";
import { flash, playChime, popupId, pushNotification, MAX_POPUPS, POPUP_MS, TEST_ALERT_EVENT, type Popup } from "./lib/notifications";
import { ChatColumn, type Handover } from "./chat/ChatColumn";
import { makeQueryClient } from "./lib/queries";
import { settingsProblem } from "./lib/settings";
import { isConnected, isEnabled, readKeyStatus, venue, type EnabledMap, type KeyStatus } from "./lib/venues";
import { MarketOverview, sectionVenues, type ViewContext } from "./screens/MarketOverview";
import { Portfolios } from "./screens/portfolios/Portfolios";
import { Reports } from "./screens/Reports";
import { RulesScreen } from "./screens/rules/RulesScreen";
import { SettingsScreen } from "./screens/settings/SettingsScreen";
import { UpdateBanner } from "./shell/UpdateBanner";
import { ChatLayout } from "./shell/ChatLayout";
import { Connections } from "./shell/Connections";
import { Onboarding } from "./shell/Onboarding";
import { Popups } from "./shell/Popups";
import { DEFAULT_SETTINGS, type Settings, type WatcherNotification } from "./types";
import logo from "./assets/logo.png";
import { ErrorBox } from "./components/ErrorBox";

type Screen = "Chat" | "Portfolios" | "Rules" | "Reports" | "Settings";

const SCREENS: Array<{ id: Screen; label: string; icon: string; drawing: string }> = [
  { id: "Chat", label: "Chat & Trade", icon: "speech bubble", drawing: "M3 4h10v7H7l-3 3v-3H3z" },
  { id: "Portfolios", label: "Portfolios", icon: "wallet", drawing: "M2.5 5h11v8.5h-11zM2.5 5l8-2.5V5M10.5 8.5h3v2h-3z" },
  { id: "Rules", label: "Rules", icon: "lightning bolt", drawing: "M9.5 1.5L3.5 9h4l-1 5.5 6-7.5h-4z" },
  { id: "Reports", label: "Reports", icon: "bulleted list", drawing: "M6 4h7M6 8h7M6 12h7M3 4h.01M3 8h.01M3 12h.01" },
  { id: "Settings", label: "Settings", icon: "gear", drawing: "M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM8 1v2M8 13v2M1 8h2M13 8h2M3 3l1.5 1.5M11.5 11.5L13 13M3 13l1.5-1.5M11.5 4.5L13 3" },
];

const overlay = (s: unknown): Settings => ({ ...DEFAULT_SETTINGS, ...(s && typeof s === "object" ? (s as Settings) : {}) });

export function App() {
  const client = useMemo(makeQueryClient, []);
  return (
    <QueryClientProvider client={client}>
      <Shell />
    </QueryClientProvider>
  );
}

function Shell() {
  const [screen, setScreen] = useState<Screen>("Chat");
  const [paused, setPaused] = useState(false);
  const [ready, setReady] = useState(false);
  const [settings, setSettings] = useState<Settings>(DEFAULT_SETTINGS);
  const [keyStatus, setKeyStatus] = useState<KeyStatus>({});
  const [focus, setFocus] = useState<string | null>(null);
  const [marketContext, setMarketContext] = useState<ViewContext | null>(null);
  const [refresh, setRefresh] = useState(0);
  const [handover, setHandover] = useState<Handover | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [notifications, setNotifications] = useState<WatcherNotification[]>([]);
  const [popups, setPopups] = useState<Popup[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [pauseError, setPauseError] = useState<string | null>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const addPopup = useCallback((n: WatcherNotification) => {
    const id = popupId(n.ts);
    setPopups((list) => [{ ...n, id }, ...list].slice(0, MAX_POPUPS));
    setTimeout(() => setPopups((list) => list.filter((p) => p.id !== id)), POPUP_MS);
  }, []);

  const announce = useCallback(
    (n: WatcherNotification, test: boolean) => {
      setNotifications((list) => pushNotification(list, n));
      if (!test && n.type !== "alert") return;
      const cfg = window.__zorveAlertConfig ?? {};
      if (!test && (n.highlights?.length ?? 0) > 0) flash(n);
      if (cfg.popup !== false) addPopup(n);
      if (cfg.sound !== false) playChime(cfg.volume ?? 0.5);
    },
    [addPopup],
  );

  const refreshKeys = useCallback(async () => {
    try {
      setKeyStatus(await readKeyStatus());
    } catch (e) {
      console.error("key_status failed:", errorText(e));
    }
  }, []);

  useEffect(() => {
    document.documentElement.setAttribute("data-theme", "dark");
    const onTest = (e: Event) => announce(((e as CustomEvent).detail ?? {}) as WatcherNotification, true);
    window.addEventListener(TEST_ALERT_EVENT, onTest);
    let gone = false;
    const unlisteners: Array<() => void> = [];
    const keep = (unlisten: () => void) => (gone ? unlisten() : unlisteners.push(unlisten));
    (async () => {
      try {
        const [pauseState, loaded] = await Promise.all([invoke<boolean>("get_pause_state"), invoke<Settings>("get_settings"), refreshKeys()]);
        if (gone) return;
        setPaused(pauseState === true);
        setSettings(overlay(loaded));
        setReady(true);
        // Events from before this point are not shown.
        keep(await listen<unknown>("pause-state-changed", (p) => setPaused(p === true)));
        keep(await listen<WatcherNotification | null>("watcher-notification", (n) => announce(n ?? {}, false)));
      } catch (e) {
        if (!gone) setLoadError(errorText(e));
      }
    })();
    return () => {
      gone = true;
      window.removeEventListener(TEST_ALERT_EVENT, onTest);
      unlisteners.splice(0).forEach((u) => u());
    };
  }, [announce, refreshKeys]);

  // The handlers read the alert settings when a notification arrives.
  useEffect(() => {
    window.__zorveAlertConfig = { popup: settings.alerts_popup ?? true, sound: settings.alerts_sound ?? true, volume: settings.alerts_volume ?? 0.5 };
  }, [settings.alerts_popup, settings.alerts_sound, settings.alerts_volume]);

  const enabled = settings.exchanges_enabled as EnabledMap | undefined;

  // A venue keeps the focus exactly while the Connections list shows it.
  useEffect(() => {
    if (focus === null) return;
    const v = venue(focus);
    if (!v || !isEnabled(focus, enabled) || !isConnected(v, keyStatus)) setFocus(null);
  }, [focus, enabled, keyStatus]);

  const changeSettings = useCallback(async (next: Settings): Promise<string | null> => {
    const problem = settingsProblem(next);
    if (problem) return problem;
    setSettings(next);
    try {
      setSettings(overlay(await invoke<Settings>("save_settings", { settings: next })));
      return null;
    } catch (e) {
      console.error("save_settings failed:", errorText(e));
      return errorText(e);
    }
  }, []);

  const togglePause = async () => {
    setPauseError(null);
    try {
      // The shown state follows "pause-state-changed", not this answer.
      await invoke("set_pause_state", { paused: !paused });
    } catch (e) {
      console.error("set_pause_state failed:", errorText(e));
      setPauseError(errorText(e));
    }
  };

  const closeOnboarding = (toSettings: boolean) => (dontShow: boolean) => {
    if (toSettings) setScreen("Settings");
    setDismissed(true);
    if (dontShow) changeSettings({ ...settingsRef.current, onboarding_done: true });
  };

  const dryRun = settings.dry_run !== false;
  const production = settings.sfox_environment === "production";
  const chatContext = screen === "Chat" ? { ...(marketContext ?? {}), tab: "Chat" } : { tab: screen };
  const chatColumn = (
    <ChatColumn
      paused={paused}
      environment={typeof settings.sfox_environment === "string" ? settings.sfox_environment : null}
      focus={focus}
      viewContext={chatContext}
      handover={handover}
      onReply={() => setRefresh((n) => n + 1)}
      onSettings={() => setScreen("Settings")}
    />
  );

  return (
    <div className="shell">
      <aside className="sidebar">
        <header className="brand">
          <img src={logo} alt="" width={28} height={28} />
          <span className="brand-word">ZORVE</span>
          <span className="brand-sub">Crest</span>
        </header>
        {paused && (
          <div className="pause-banner" role="status">
            All Adapters Paused — No orders or AI calls will be made
          </div>
        )}
        <nav className="nav" aria-label="Screens">
          {SCREENS.map((s) => (
            <button
              key={s.id}
              type="button"
              className={screen === s.id ? "nav-item is-current" : "nav-item"}
              aria-current={screen === s.id ? "page" : undefined}
              onClick={() => setScreen(s.id)}
            >
              <svg data-icon={s.icon} width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
                <path d={s.drawing} />
              </svg>
              {s.label}
            </button>
          ))}
        </nav>
        <Connections keyStatus={keyStatus} enabled={enabled} focus={focus} onFocus={setFocus} onAddPlatform={() => setScreen("Settings")} />
        <div className="sidebar-fill" />
        <footer className="sidebar-foot">
          <div className="status-line">
            <span className={dryRun ? "dot dot-amber" : "dot dot-live"} />
            <span>{dryRun ? "Dry Run" : "Live"}</span>
            <span className="status-env">{production ? "Production" : "Staging"}</span>
          </div>
          <button type="button" className={paused ? "pause-toggle is-paused" : "pause-toggle"} disabled={!ready} onClick={togglePause}>
            <span className="dot" />
            {paused ? "Resume All" : "Pause All"}
          </button>
          <ErrorBox text={pauseError} />
        </footer>
      </aside>
      <main className="main">
        <UpdateBanner />
        <ErrorBox text={loadError} />
        {screen === "Settings" ? (
          <SettingsScreen settings={settings} onChange={changeSettings} onCredentialsChanged={refreshKeys} />
        ) : (
          <ChatLayout
            panel={
              screen === "Chat" ? (
                <MarketOverview keyStatus={keyStatus} enabled={enabled} focus={focus} onContext={setMarketContext} />
              ) : screen === "Rules" ? (
                <RulesScreen refresh={refresh} onAskAi={() => setHandover({ text: "Tell me what you want to build?", nonce: Date.now() })} />
              ) : screen === "Portfolios" ? (
                <Portfolios
                  keyStatus={keyStatus}
                  enabled={enabled}
                  focus={focus}
                  onSettings={() => setScreen("Settings")}
                />
              ) : (
                <Reports venueId={focus} venueIds={sectionVenues(keyStatus, enabled, focus).map((v) => v.id)} refresh={refresh} notifications={notifications} />
              )
            }
            chat={chatColumn}
          />
        )}
      </main>
      <Popups popups={popups} onDismiss={(id) => setPopups((l) => l.filter((p) => p.id !== id))} />
      {ready && !dismissed && settings.onboarding_done !== true && (
        <Onboarding onLater={closeOnboarding(false)} onSettings={closeOnboarding(true)} />
      )}
    </div>
  );
}
