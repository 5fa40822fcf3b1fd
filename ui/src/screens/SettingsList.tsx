import type { Settings } from "../types";

function showValue(v: unknown): string {
  if (typeof v === "string") return v === "" ? "—" : v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  if (v === null || v === undefined) return "—";
  return JSON.stringify(v);
}

// The settings as the core holds them, in its key order.
export function SettingsList({ settings }: { settings: Settings }) {
  return (
    <section className="screen card" aria-labelledby="settings-title">
      <h2 id="settings-title">Settings</h2>
      <dl className="settings-list">
        {Object.entries(settings).map(([key, value]) => (
          <div className="settings-row" key={key}>
            <dt>{key}</dt>
            <dd className="mono">{showValue(value)}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
