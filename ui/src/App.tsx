import { useEffect, useState } from "react";
import { crest, errorText } from "./bridge";
import { DEFAULT_SETTINGS, MAX_NOTIFICATIONS, type Settings, type WatcherNotification } from "./types";
import logo from "./assets/logo.png";

export function App() {
  const [paused, setPaused] = useState(false);
  const [ready, setReady] = useState(false);
  const [settings, setSettings] = useState<Settings>(DEFAULT_SETTINGS);
  const [notifications, setNotifications] = useState<WatcherNotification[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [pauseError, setPauseError] = useState<string | null>(null);

  useEffect(() => {
    document.documentElement.setAttribute("data-theme", "dark");
    let gone = false;
    const unlisteners: Array<() => void> = [];
    const keep = (unlisten: () => void) => (gone ? unlisten() : unlisteners.push(unlisten));

    (async () => {
      try {
        const api = crest();
        const [pauseState, loaded] = await Promise.all([
          api.invoke<boolean>("get_pause_state"),
          api.invoke<Settings>("get_settings"),
        ]);
        if (gone) return;
        setPaused(pauseState === true);
        setSettings({ ...DEFAULT_SETTINGS, ...(loaded && typeof loaded === "object" ? loaded : {}) });
        setReady(true);
        // Events from before this point are not shown.
        keep(await api.listen<unknown>("pause-state-changed", (p) => setPaused(p === true)));
        keep(
          await api.listen<WatcherNotification | null>("watcher-notification", (n) =>
            setNotifications((list) => [n ?? {}, ...list].slice(0, MAX_NOTIFICATIONS)),
          ),
        );
      } catch (e) {
        if (!gone) setLoadError(errorText(e));
      }
    })();
    return () => {
      gone = true;
      unlisteners.splice(0).forEach((u) => u());
    };
  }, []);

  const togglePause = async () => {
    setPauseError(null);
    try {
      // The shown state follows "pause-state-changed", not this answer.
      await crest().invoke("set_pause_state", { paused: !paused });
    } catch (e) {
      console.error("set_pause_state failed:", e);
      setPauseError(errorText(e));
    }
  };

  const dryRun = settings.dry_run !== false;
  const production = settings.sfox_environment === "production";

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
        <div className="sidebar-fill" />
        <footer className="sidebar-foot">
          <div className="status-line">
            <span className={dryRun ? "dot dot-amber" : "dot dot-live"} />
            <span>{dryRun ? "Dry Run" : "Live"}</span>
            <span className="status-env">{production ? "Production" : "Staging"}</span>
          </div>
          <button
            type="button"
            className={paused ? "pause-toggle is-paused" : "pause-toggle"}
            disabled={!ready}
            onClick={togglePause}
          >
            <span className="dot" />
            {paused ? "Resume All" : "Pause All"}
          </button>
          {pauseError && (
            <div className="error-box" role="alert">
              {pauseError}
            </div>
          )}
        </footer>
      </aside>
      <main className="main">
        {loadError && (
          <div className="error-box" role="alert">
            {loadError}
          </div>
        )}
        <section className="card" aria-labelledby="settings-title">
          <h2 id="settings-title">Settings</h2>
          <dl className="settings-list">
            {Object.entries({ ...settings, paused }).map(([key, value]) => (
              <div className="settings-row" key={key}>
                <dt>{key}</dt>
                <dd className="mono">{showValue(value)}</dd>
              </div>
            ))}
          </dl>
        </section>
        <section className="card" aria-labelledby="notifications-title">
          <h2 id="notifications-title">Notifications</h2>
          {notifications.length === 0 ? (
            <p className="faint">No notifications yet.</p>
          ) : (
            <ul className="notifications" aria-label="Notifications">
              {notifications.map((n, i) => (
                <NotificationItem key={notifications.length - i} n={n} />
              ))}
            </ul>
          )}
        </section>
      </main>
    </div>
  );
}

function NotificationItem({ n }: { n: WatcherNotification }) {
  return (
    <li className={`notification type-${n.type ?? "info"}`}>
      <div className="notification-head">
        <span className="badge">{n.type ?? "info"}</span>
        <strong>{n.title || "Notification"}</strong>
        {typeof n.ts === "number" && <time className="mono faint">{new Date(n.ts).toLocaleTimeString()}</time>}
      </div>
      {n.body && <p className="notification-body">{n.body}</p>}
      {Array.isArray(n.highlights) && n.highlights.length > 0 && (
        <ul className="highlights">
          {n.highlights.map((h, i) => (
            <li key={i} className={h.side === "bid" ? "chip chip-bid" : "chip chip-ask"}>
              {h.platform} {h.side} <span className="mono">{h.price}</span>
              {h.is_perp ? " perp" : ""}
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

function showValue(v: unknown): string {
  if (typeof v === "string") return v === "" ? "—" : v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  if (v === null || v === undefined) return "—";
  return JSON.stringify(v);
}
