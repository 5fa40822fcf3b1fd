import { useEffect, useId, useRef, useState } from "react";
import { errorText, invoke } from "../../bridge";
import { VenueLogo } from "../../components/VenueLogo";
import { isEnabled, VENUES, type EnabledMap, type KeyStatus, type Venue } from "../../lib/venues";
import { SecretInput } from "./SecretInput";
import { Switch } from "../../components/Switch";
import { ErrorBox } from "../../components/ErrorBox";

export interface ExchangesProps {
  keyStatus: KeyStatus;
  envValues: Record<string, string>;
  oauthStatus: Record<string, boolean>;
  enabled: EnabledMap | undefined;
  showSecrets: boolean;
  setShowSecrets: (v: boolean) => void;
  saving: boolean;
  setSaving: (v: boolean) => void;
  setError: (e: string | null) => void;
  setEnabled: (next: EnabledMap) => void;
  // The connection status refresh and the shell's credential-status refresh.
  refreshAll: () => Promise<void>;
}

const connected = (v: Venue, status: KeyStatus, oauth: Record<string, boolean>) =>
  v.fields.every((f) => status[f.id] === true) || (v.oauth && oauth[v.id] === true);

type TestResult = { ok: boolean; message: string };

export function Exchanges(p: ExchangesProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const [form, setForm] = useState<Record<string, string>>({});
  const [results, setResults] = useState<Record<string, TestResult>>({});
  const [testing, setTesting] = useState<string | null>(null);
  const [signingIn, setSigningIn] = useState<string | null>(null);
  const [suggesting, setSuggesting] = useState(false);
  const firstField = useRef<HTMLInputElement | HTMLTextAreaElement | null>(null);
  const formId = useId();

  const isOn = VENUES.filter((v) => connected(v, p.keyStatus, p.oauthStatus));
  const others = VENUES.filter((v) => !connected(v, p.keyStatus, p.oauthStatus));

  const open = (v: Venue) => {
    setEditing(v.id);
    setForm(v.env ? { [v.env.keyId]: p.envValues[v.id] ?? v.env.default } : {});
    p.setShowSecrets(false);
    p.setError(null);
    setTimeout(() => firstField.current?.focus(), 30);
  };
  const close = () => {
    setEditing(null);
    setForm({});
    p.setError(null);
  };

  // A venue moves to the rows only through the refresh after a successful save or sign-in.
  const afterConnect = async () => {
    await p.refreshAll();
    setEditing(null);
    setForm({});
  };

  const save = async (v: Venue) => {
    const keys: Record<string, string> = {};
    for (const f of v.fields) {
      const value = (form[f.id] ?? "").trim();
      if (!value) {
        p.setError(`Missing ${f.label}`);
        return;
      }
      keys[f.id] = value;
    }
    if (v.env) keys[v.env.keyId] = form[v.env.keyId] ?? v.env.default;
    p.setSaving(true);
    p.setError(null);
    try {
      await invoke("save_keys", { keys });
      await afterConnect();
    } catch (e) {
      p.setError(errorText(e));
    } finally {
      p.setSaving(false);
    }
  };

  const oauth = async (v: Venue) => {
    setSigningIn(v.id);
    p.setError(null);
    try {
      await invoke("oauth_connect", { platform: v.id });
      await afterConnect();
    } catch (e) {
      p.setError(errorText(e));
    } finally {
      setSigningIn(null);
    }
  };

  const test = async (v: Venue) => {
    setTesting(v.id);
    setResults(({ [v.id]: _, ...rest }) => rest);
    try {
      const report = String((await invoke<string>("test_exchange_connection", { platform: v.id })) ?? "");
      // One failed probe is enough for the report to read as a failure.
      const ok = !report.split("\n").some((line) => line.trimStart().startsWith("✗"));
      setResults((r) => ({ ...r, [v.id]: { ok, message: report } }));
    } catch (e) {
      setResults((r) => ({ ...r, [v.id]: { ok: false, message: errorText(e) } }));
    } finally {
      setTesting(null);
    }
  };

  const remove = async (v: Venue) => {
    p.setError(null);
    try {
      for (const f of v.fields) if (p.keyStatus[f.id] === true) await invoke("clear_key", { account: f.id });
      if (v.oauth && p.oauthStatus[v.id] === true) await invoke("oauth_disconnect", { platform: v.id });
    } catch (e) {
      p.setError(errorText(e));
      return;
    }
    await p.refreshAll();
  };

  const editingVenue = VENUES.find((v) => v.id === editing);

  return (
    <div className="card exchanges">
      <div className="row">
        <select
          aria-label="Add an exchange"
          value=""
          disabled={editing !== null}
          onChange={(e) => {
            const id = e.target.value;
            if (id === "__suggest") setSuggesting(true);
            else {
              const v = VENUES.find((x) => x.id === id);
              if (v) open(v);
            }
          }}
        >
          <option value="">{others.length > 0 ? "+ Add an exchange…" : "Add +"}</option>
          {others.map((v) => (
            <option key={v.id} value={v.id}>
              {v.label}
            </option>
          ))}
          <option value="__suggest">Don't see yours?</option>
        </select>
      </div>

      {editingVenue && (
        <div className="venue-form" aria-label={`${editingVenue.label} credentials`}>
          <div className="row">
            <VenueLogo id={editingVenue.id} size={20} />
            <strong>{editingVenue.label}</strong>
            <button type="button" onClick={close}>
              Cancel
            </button>
          </div>
          <p className="field-hint">{editingVenue.hint}</p>
          {editingVenue.oauth && (
            <>
              <button type="button" disabled={signingIn === editingVenue.id} onClick={() => oauth(editingVenue)}>
                {signingIn === editingVenue.id ? "Opening browser…" : `Connect with ${editingVenue.label} account`}
              </button>
              <p className="field-hint">Sign in to {editingVenue.label} in your browser — no API key needed. Or paste API credentials below.</p>
            </>
          )}
          {editingVenue.fields.map((f, i) =>
            f.multiline ? (
              <div key={f.id} className="field">
                <label className="field-label" htmlFor={`${formId}-${f.id}`}>
                  {f.label}
                </label>
                <textarea
                  id={`${formId}-${f.id}`}
                  ref={i === 0 ? (el) => void (firstField.current = el) : undefined}
                  className="mono"
                  rows={6}
                  spellCheck={false}
                  placeholder={f.placeholder}
                  value={form[f.id] ?? ""}
                  onChange={(e) => setForm((x) => ({ ...x, [f.id]: e.target.value }))}
                  onKeyDown={(e) => e.key === "Escape" && close()}
                />
              </div>
            ) : (
              <SecretInput
                key={f.id}
                inputRef={i === 0 ? (el) => void (firstField.current = el) : undefined}
                label={f.label}
                placeholder={f.placeholder}
                value={form[f.id] ?? ""}
                show={p.showSecrets}
                onShow={() => p.setShowSecrets(!p.showSecrets)}
                onChange={(value) => setForm((x) => ({ ...x, [f.id]: value }))}
                onKeyDown={(e) => e.key === "Escape" && close()}
              />
            ),
          )}
          {editingVenue.env && (
            <div role="radiogroup" aria-label={editingVenue.env.label} className="row">
              {editingVenue.env.options.map((o) => {
                const chosen = (form[editingVenue.env!.keyId] ?? editingVenue.env!.default) === o.value;
                return (
                  <button
                    key={o.value}
                    type="button"
                    role="radio"
                    aria-checked={chosen}
                    className={chosen ? "chip is-chosen" : "chip"}
                    onClick={() => setForm((x) => ({ ...x, [editingVenue.env!.keyId]: o.value }))}
                  >
                    {o.label}
                  </button>
                );
              })}
            </div>
          )}
          <button type="button" className="btn-primary" disabled={p.saving} onClick={() => save(editingVenue)}>
            {p.saving ? "Saving…" : "Connect"}
          </button>
        </div>
      )}

      {isOn.length === 0 && !editingVenue && <p className="faint">No exchange connected yet.</p>}

      <ul className="venue-rows">
        {isOn.map((v) => {
          const envLabel = v.env && p.envValues[v.id] ? v.env.options.find((o) => o.value === p.envValues[v.id])?.label : undefined;
          const on = isEnabled(v.id, p.enabled);
          const result = results[v.id];
          return (
            <li key={v.id} className="venue-row" aria-label={v.label}>
              <div className="row">
                <VenueLogo id={v.id} size={20} />
                <span>
                  {v.label}
                  {envLabel ? ` (${envLabel})` : ""}
                </span>
                <Switch
                  label={`${v.label} enabled`}
                  title={on ? "Enabled" : "Disabled"}
                  on={on}
                  onChange={() => p.setEnabled({ ...(p.enabled ?? {}), [v.id]: !on })}
                />
                <span className="venue-actions">
                  <span className="tag tag-buy">Connected</span>
                  {v.testable && (
                    <button type="button" disabled={testing === v.id} onClick={() => test(v)}>
                      {testing === v.id ? "Testing…" : "Test"}
                    </button>
                  )}
                  <button type="button" onClick={() => open(v)}>
                    Update
                  </button>
                  <button type="button" className="btn-danger" onClick={() => remove(v)}>
                    Remove
                  </button>
                </span>
              </div>
              {result && (
                <pre className={result.ok ? "test-result is-ok" : "test-result is-bad"} aria-label={`${v.label} test result`}>
                  {result.message}
                </pre>
              )}
            </li>
          );
        })}
      </ul>
      {suggesting && <SuggestDialog onClose={() => setSuggesting(false)} />}
    </div>
  );
}

function SuggestDialog({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const t = setTimeout(() => area.current?.focus(), 30);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && closeRef.current();
    window.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(t);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  const send = async () => {
    const trimmed = text.trim();
    if (!trimmed || sending) return;
    setSending(true);
    setError(null);
    try {
      await invoke("submit_suggestion", { text: trimmed });
      setSent(true);
      setTimeout(() => closeRef.current(), 1400);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal" role="dialog" aria-modal="true" aria-label="Suggest an exchange or provider">
        {sent ? (
          <p>
            <span>✓</span> Thanks — we’ve noted your suggestion.
          </p>
        ) : (
          <>
            <h3>Which Exchange or Provider would you like us to add to this list?</h3>
            <textarea
              ref={area}
              rows={3}
              placeholder="e.g. Bitstamp, Bitfinex, Gemini…"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => (e.ctrlKey || e.metaKey) && e.key === "Enter" && send()}
            />
            <ErrorBox text={error} />
            <div className="modal-actions">
              <button type="button" disabled={sending} onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="btn-primary" disabled={sending || !text.trim()} onClick={send}>
                {sending ? "Sending…" : "Send suggestion"}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
