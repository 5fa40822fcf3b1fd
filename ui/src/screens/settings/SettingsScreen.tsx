import "../forms.css";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, hostCall, invoke } from "../../bridge";
import { ErrorBox } from "../../components/ErrorBox";
import { VenueLogo } from "../../components/VenueLogo";
import { TEST_ALERT_EVENT } from "../../lib/notifications";
import { SECTIONS } from "../../lib/settings";
import { readKeyStatus, VENUES, type EnabledMap, type KeyStatus } from "../../lib/venues";
import type { Settings } from "../../types";
import { Exchanges } from "./Exchanges";
import { PairingQr, type PairingInfo } from "./PairingQr";
import { SecretInput } from "./SecretInput";
import { Switch } from "../../components/Switch";
import { addCustom, asSources, DEFAULT_SOURCES, statusLine, toggleDefault, type TrustedSource } from "./sources";

const PROVIDERS = [
  { id: "claude", label: "Claude (Anthropic)", placeholder: "sk-ant-...", hint: "console.anthropic.com/settings/keys" },
  { id: "openai", label: "OpenAI", placeholder: "sk-proj-...", hint: "platform.openai.com/api-keys" },
  { id: "gemini", label: "Gemini (Google)", placeholder: "AIza...", hint: "aistudio.google.com/app/apikey" },
];

const POLL_INTERVALS: Array<[number, string]> = [
  [10000, "10 seconds"],
  [30000, "30 seconds"],
  [60000, "1 minute"],
  [300000, "5 minutes"],
];

export interface SettingsScreenProps {
  settings: Settings;
  // Adopts and saves the whole record; resolves to the refusal or save error, null when stored.
  onChange: (next: Settings) => Promise<string | null> | string | null | void;
  onCredentialsChanged: () => Promise<void> | void;
}

function Row({ title, hint, children }: { title: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="setting-row">
      <div>
        <div className="setting-title">{title}</div>
        {hint && <div className="field-hint">{hint}</div>}
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}

function Toggle({ label, on, onPress, disabled, title }: { label: string; on: boolean; onPress: () => void; disabled?: boolean; title?: string }) {
  return <Switch label={label} title={title} on={on} disabled={disabled} onChange={onPress} />;
}

export function SettingsScreen({ settings, onChange, onCredentialsChanged }: SettingsScreenProps) {
  const [keyStatus, setKeyStatus] = useState<KeyStatus>({});
  const [envValues, setEnvValues] = useState<Record<string, string>>({});
  const [oauthStatus, setOauthStatus] = useState<Record<string, boolean>>({});
  const [error, setError] = useState<string | null>(null);
  const [showSecrets, setShowSecrets] = useState(false);
  const [saving, setSaving] = useState(false);
  const [version, setVersion] = useState("");
  const [maxText, setMaxText] = useState(String(settings.max_order_usd ?? 0));
  const [portText, setPortText] = useState<string | null>(null);
  const [pairing, setPairing] = useState<PairingInfo | null>(null);
  const [pairingShown, setPairingShown] = useState(false);
  const [provider, setProvider] = useState<string | null>(null);
  const [keyText, setKeyText] = useState("");
  const [label, setLabel] = useState("");
  const [domain, setDomain] = useState("");
  const [addError, setAddError] = useState<string | null>(null);
  const keyField = useRef<HTMLInputElement>(null);
  const domainField = useRef<HTMLInputElement>(null);

  const change = useCallback(
    async (keys: Settings) => {
      const problem = await onChange({ ...settings, ...keys });
      if (problem) setError(problem);
    },
    [onChange, settings],
  );

  const refreshStatus = useCallback(async () => {
    let status: KeyStatus = {};
    try {
      status = await readKeyStatus();
    } catch (e) {
      console.error("key_status failed:", errorText(e));
    }
    setKeyStatus(status);
    for (const v of VENUES) {
      if (v.env && v.fields.every((f) => status[f.id] === true)) {
        invoke<string | null>("get_account_value", { account: v.env.keyId }).then(
          (value) => value && setEnvValues((m) => ({ ...m, [v.id]: String(value) })),
          () => {},
        );
      }
      if (v.oauth)
        invoke<boolean>("oauth_status", { platform: v.id }).then(
          (on) => setOauthStatus((m) => ({ ...m, [v.id]: on === true })),
          () => {},
        );
    }
  }, []);

  const refreshAll = useCallback(async () => {
    await refreshStatus();
    await onCredentialsChanged();
  }, [refreshStatus, onCredentialsChanged]);

  useEffect(() => {
    refreshStatus();
    hostCall<string>("app:version").then(
      (v) => setVersion(String(v ?? "")),
      (e) => console.error("version query failed:", errorText(e)),
    );
  }, [refreshStatus]);

  useEffect(() => setMaxText(String(settings.max_order_usd ?? 0)), [settings.max_order_usd]);

  // The pairing code is fetched only on request and forgotten when the bridge is switched off.
  useEffect(() => {
    if (settings.mobile_enabled !== true) {
      setPairingShown(false);
      setPairing(null);
    }
  }, [settings.mobile_enabled]);

  const showPairing = async () => {
    setPairingShown(true);
    setPairing(null);
    try {
      setPairing(await invoke<PairingInfo>("mobile_pairing_info"));
    } catch (e) {
      console.error("mobile_pairing_info failed:", errorText(e));
      setPairing(null);
    }
  };

  const revoke = async () => {
    setError(null);
    try {
      await invoke("mobile_revoke_token");
      // The new token is not shown until asked for again.
      setPairingShown(false);
      setPairing(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const storeMax = () => {
    const n = Number(maxText.trim());
    const value = maxText.trim() !== "" && Number.isFinite(n) ? n : 0;
    setMaxText(String(value));
    change({ max_order_usd: value });
  };

  const enabled = (settings.exchanges_enabled as EnabledMap | undefined) ?? {};
  const sources = asSources(settings.trusted_sources);
  const storeSources = (list: TrustedSource[]) => change({ trusted_sources: list });

  const openProvider = (id: string) => {
    setProvider(id);
    setKeyText("");
    setShowSecrets(false);
    setError(null);
    setTimeout(() => keyField.current?.focus(), 30);
  };
  const cancelProvider = () => {
    setProvider(null);
    setKeyText("");
    setError(null);
  };
  const saveProvider = async (id: string) => {
    const key = keyText.trim();
    if (!key) return;
    setSaving(true);
    setError(null);
    try {
      await invoke("save_keys", { keys: { [id]: key } });
      await refreshAll();
      setProvider(null);
      setKeyText("");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const removeProvider = async (id: string) => {
    setError(null);
    try {
      await invoke("clear_key", { account: id });
      await refreshAll();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const add = () => {
    setAddError(null);
    const next = addCustom(sources, label, domain);
    if (typeof next === "string") {
      setAddError(next);
      return;
    }
    storeSources(next);
    setLabel("");
    setDomain("");
    domainField.current?.focus();
  };

  const volume = typeof settings.alerts_volume === "number" ? settings.alerts_volume : 0.5;
  const port = typeof settings.mobile_port === "number" ? settings.mobile_port : 7422;
  const categories = [...new Set(DEFAULT_SOURCES.map((s) => s.category))];
  const customs = sources.filter((s) => s.custom);

  return (
    <section className="settings-screen" aria-labelledby="settings-title">
      <header className="screen-head">
        <h1 id="settings-title">Settings</h1>
        <p className="faint">{version ? `v${version}` : ""}</p>
      </header>
      <div className="settings-columns">
        <div className="settings-main">
          <ErrorBox text={error} />
          <h2 className="section-title">{SECTIONS.exchanges}</h2>
          <Exchanges
            keyStatus={keyStatus}
            envValues={envValues}
            oauthStatus={oauthStatus}
            enabled={enabled}
            showSecrets={showSecrets}
            setShowSecrets={setShowSecrets}
            saving={saving}
            setSaving={setSaving}
            setError={setError}
            setEnabled={(next) => change({ exchanges_enabled: next })}
            refreshAll={refreshAll}
          />

          <h2 className="section-title">{SECTIONS.safety}</h2>
          <div className="card">
            <Row title="Dry-run mode" hint="Rules evaluate and notify but no real orders are placed. Recommended while testing.">
              <Toggle label="Dry-run mode" on={settings.dry_run !== false} onPress={() => change({ dry_run: settings.dry_run === false })} />
            </Row>
            {settings.dry_run === false && <div className="live-strip">LIVE TRADING ENABLED</div>}
            <Row title="Max order size (USD)" hint="Orders exceeding this value are blocked. 0 disables the cap.">
              <input
                type="number"
                min={0}
                aria-label="Max order size (USD)"
                value={maxText}
                onChange={(e) => setMaxText(e.target.value)}
                onBlur={storeMax}
                onKeyDown={(e) => e.key === "Enter" && storeMax()}
              />
            </Row>
            <Row title="Price poll interval" hint="How often price-trigger rules are evaluated.">
              <select aria-label="Price poll interval" value={String(settings.poll_ms ?? 30000)} onChange={(e) => change({ poll_ms: Math.round(Number(e.target.value)) })}>
                {POLL_INTERVALS.map(([ms, l]) => (
                  <option key={ms} value={ms}>
                    {l}
                  </option>
                ))}
              </select>
            </Row>
          </div>

          <h2 className="section-title">{SECTIONS.alerts}</h2>
          <div className="card">
            <Row title="Popup on alert" hint="Show a toast in the top-right of the window when a notify-only rule fires.">
              <Toggle label="Popup on alert" on={settings.alerts_popup !== false} onPress={() => change({ alerts_popup: settings.alerts_popup === false })} />
            </Row>
            <Row title="Sound on alert" hint="Play a chime when an alert fires.">
              <Toggle label="Sound on alert" on={settings.alerts_sound !== false} onPress={() => change({ alerts_sound: settings.alerts_sound === false })} />
            </Row>
            <Row title="Volume" hint="Alert chime loudness (0 = silent, 1 = full).">
              <input type="range" aria-label="Volume" min={0} max={1} step={0.05} value={volume} onChange={(e) => change({ alerts_volume: Number(e.target.value) })} />
              <span className="mono">{Math.round(volume * 100)}%</span>
            </Row>
            <Row title="Test alert" hint="Preview the popup + chime without firing a rule.">
              <button
                type="button"
                onClick={() =>
                  window.dispatchEvent(
                    new CustomEvent(TEST_ALERT_EVENT, {
                      detail: { title: "Alert: Test", body: "This is what an alert popup looks like.", type: "alert", ts: Date.now() },
                    }),
                  )
                }
              >
                Preview
              </button>
            </Row>
          </div>

          <h2 className="section-title">{SECTIONS.mobile}</h2>
          <div className="card">
            <Row
              title="Local mobile bridge"
              hint="Stream live data and trade from the ZORVE Crest phone app while on the same Wi-Fi. Nothing leaves your network."
            >
              <Toggle label="Local mobile bridge" on={settings.mobile_enabled === true} onPress={() => change({ mobile_enabled: settings.mobile_enabled !== true })} />
            </Row>
            {settings.mobile_enabled === true && (
              <>
                <Row title="Port" hint="Local server port (default 7422). Changing it takes effect after an app restart.">
                  <input
                    type="number"
                    min={1024}
                    max={65535}
                    aria-label="Port"
                    value={portText ?? String(port)}
                    onChange={(e) => {
                      const t = e.target.value;
                      setPortText(t);
                      if (/^\d+$/.test(t.trim()) && Number(t) >= 1024 && Number(t) <= 65535) change({ mobile_port: Number(t) });
                    }}
                    onBlur={() => setPortText(null)}
                  />
                </Row>
                <Row
                  title="Pair a device"
                  hint={`Scan this in the ZORVE Crest app to connect.${pairingShown && pairing ? ` Address: ${pairing.ip}:${pairing.port}` : ""}${
                    pairingShown && pairing?.bridge_error ? ` The phone cannot reach this computer: ${pairing.bridge_error}` : ""
                  }`}
                >
                  {!pairingShown ? (
                    <button type="button" onClick={showPairing}>
                      Show pairing code
                    </button>
                  ) : pairing ? (
                    <PairingQr info={pairing} />
                  ) : (
                    <span className="faint">Loading…</span>
                  )}
                </Row>
                <Row title="Revoke access" hint="Generate a new token. Paired devices must re-scan to reconnect.">
                  <button type="button" className="btn-danger" onClick={revoke}>
                    Revoke
                  </button>
                </Row>
              </>
            )}
          </div>
        </div>

        <div className="settings-side">
          <h2 className="section-title">{SECTIONS.ai}</h2>
          <div className="card">
            {PROVIDERS.map((pr) => {
              const stored = keyStatus[pr.id] === true;
              const on = enabled[pr.id] !== false;
              if (provider === pr.id)
                return (
                  <div key={pr.id} className="provider-row is-editing" aria-label={pr.label}>
                    <div className="row">
                      <VenueLogo id={pr.id} size={20} />
                      <strong>{pr.label}</strong>
                      <button type="button" onClick={cancelProvider}>
                        Cancel
                      </button>
                    </div>
                    <div className="field-hint">{pr.hint}</div>
                    <SecretInput
                      inputRef={keyField}
                      label={`${pr.label} API key`}
                      placeholder={pr.placeholder}
                      value={keyText}
                      show={showSecrets}
                      onShow={() => setShowSecrets(!showSecrets)}
                      onChange={setKeyText}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") saveProvider(pr.id);
                        if (e.key === "Escape") cancelProvider();
                      }}
                    />
                    <button type="button" className="btn-primary" disabled={saving || !keyText.trim()} onClick={() => saveProvider(pr.id)}>
                      {saving ? "Saving…" : "Save"}
                    </button>
                  </div>
                );
              return (
                <div key={pr.id} className="provider-row" aria-label={pr.label}>
                  <VenueLogo id={pr.id} size={20} />
                  <div>
                    <div>{pr.label}</div>
                    <div className="field-hint">{pr.hint}</div>
                  </div>
                  <Toggle
                    label={`${pr.label} enabled`}
                    on={on}
                    disabled={!stored}
                    title={!stored ? "Connect to enable" : on ? "Enabled" : "Disabled"}
                    onPress={() => change({ exchanges_enabled: { ...enabled, [pr.id]: !on } })}
                  />
                  <div className="provider-actions">
                    <span className={stored ? "tag tag-buy" : "tag"}>{stored ? "Connected" : "Not set"}</span>
                    <button type="button" onClick={() => openProvider(pr.id)}>
                      {stored ? "Update" : "Add"}
                    </button>
                    {stored && (
                      <button type="button" className="btn-danger" onClick={() => removeProvider(pr.id)}>
                        Remove
                      </button>
                    )}
                  </div>
                </div>
              );
            })}
          </div>

          <h2 className="section-title">{SECTIONS.news}</h2>
          <div className="card sources">
            <p className="faint">{statusLine(sources)}</p>
            {categories.map((cat) => (
              <div key={cat} className="source-group">
                <h3>{cat}</h3>
                {DEFAULT_SOURCES.filter((s) => s.category === cat).map((s) => {
                  const entry = sources.find((e) => e.id === s.id) ?? s;
                  return (
                    <button
                      key={s.id}
                      type="button"
                      role="switch"
                      aria-checked={entry.enabled === true}
                      className={entry.enabled ? "source-row is-on" : "source-row"}
                      onClick={() => storeSources(toggleDefault(sources, s))}
                    >
                      <span className="switch-look" />
                      <span className="source-text">
                        <span>{entry.label}</span>
                        <span className="faint mono">{entry.url}</span>
                      </span>
                    </button>
                  );
                })}
              </div>
            ))}
            {customs.length > 0 && (
              <div className="source-group">
                <h3>Custom</h3>
                {customs.map((s) => (
                  <div key={s.id} className="row">
                    <button
                      type="button"
                      role="switch"
                      aria-checked={s.enabled === true}
                      className={s.enabled ? "source-row is-on" : "source-row"}
                      onClick={() => storeSources(sources.map((e) => (e.id === s.id ? { ...e, enabled: !e.enabled } : e)))}
                    >
                      <span className="switch-look" />
                      <span className="source-text">
                        <span>{s.label}</span>
                        <span className="faint mono">{s.url}</span>
                      </span>
                    </button>
                    <button type="button" aria-label="Remove source" title="Remove source" onClick={() => storeSources(sources.filter((e) => e.id !== s.id))}>
                      ×
                    </button>
                  </div>
                ))}
              </div>
            )}
            <div className="row">
              <input style={{ width: 140 }} placeholder="Label (optional)" value={label} onChange={(e) => setLabel(e.target.value)} />
              <input
                ref={domainField}
                className="mono"
                placeholder="domain.com"
                value={domain}
                onChange={(e) => {
                  setDomain(e.target.value);
                  setAddError(null);
                }}
                onKeyDown={(e) => e.key === "Enter" && add()}
              />
              <button type="button" onClick={add}>
                Add
              </button>
            </div>
            <ErrorBox text={addError} />
          </div>
        </div>
      </div>
    </section>
  );
}
