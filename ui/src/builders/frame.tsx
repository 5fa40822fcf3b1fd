// What the strategy builders share: the card, chips, the settings and templates they read, the venues they
// offer, the common values of their rule records, and saving one record after another.
import "../screens/forms.css";
import { useEffect, useState, type ReactNode } from "react";
import { errorText, invoke } from "../bridge";
import { VenueLogo } from "../components/VenueLogo";
import { isConnected, isEnabled, VENUES, DEFAULT_SPOT_PAIRS, PERP_PAIRS, type EnabledMap, type KeyStatus, type Venue } from "../lib/venues";
import { ErrorBox } from "../components/ErrorBox";

export interface BuilderProps {
  keyStatus: KeyStatus;
  done: (confirmation: string) => void;
  cancel: () => void;
}

export type Market = "spot" | "perp";
export type Unit = "asset" | "usd";
export type Json = Record<string, unknown>;

export const EVENT_PRESETS = ["FOMC rate decision", "CPI release", "Non-Farm Payrolls", "GDP release", "Fed Chair speech"];
export const OUTCOME_PRESETS = ["cut", "hike", "hold", "above expectations", "below expectations", "in line"];

export const pairsOf = (m: Market | null) => (m === "perp" ? PERP_PAIRS : m === "spot" ? DEFAULT_SPOT_PAIRS : []);
export const validAmount = (a: string) => a.trim() !== "" && Number(a) > 0;
export const sizeFields = (amount: string, unit: Unit): Json =>
  unit === "usd" ? { quantity_mode: "fixed_usd", budget_value: Number(amount) } : { quantity_mode: "fixed", quantity: Number(amount) };
export const unitText = (unit: Unit) => (unit === "usd" ? " USD" : "");
export const dryRunSuffix = (dry: boolean) => (dry ? " Dry run is ON." : " LIVE.");
export const plural = (n: number) => (n === 1 ? "" : "s");

const tail = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join("");
export const ruleId = (prefix: string, tailLength: number, index?: number) =>
  `${prefix}${Date.now().toString(36)}${index === undefined ? "" : index}${tail(tailLength)}`;
export const common = () => ({ active: true, createdAt: String(Date.now()) });

export interface Template {
  id: string;
  name: string;
}

// Reads the settings (and the templates when asked) once, when the card opens.
export function useBuilderContext(withTemplates = false) {
  const [enabled, setEnabled] = useState<EnabledMap>({});
  const [dryRun, setDryRun] = useState(true);
  const [templates, setTemplates] = useState<Template[]>([]);
  useEffect(() => {
    let gone = false;
    invoke<Json>("get_settings").then(
      (s) => {
        if (gone || !s) return;
        setEnabled((s.exchanges_enabled as EnabledMap) ?? {});
        setDryRun(s.dry_run !== false);
      },
      () => {},
    );
    if (withTemplates)
      invoke<Template[]>("list_templates").then(
        (t) => !gone && setTemplates(Array.isArray(t) ? t : []),
        () => !gone && setTemplates([]),
      );
    return () => {
      gone = true;
    };
  }, [withTemplates]);
  return { enabled, dryRun, templates };
}

export const eligibleVenues = (keyStatus: KeyStatus, enabled: EnabledMap): Venue[] =>
  VENUES.filter((v) => isConnected(v, keyStatus) && isEnabled(v.id, enabled));

// Saves the records in order; the ones saved before a failure stay saved.
export function useSaver(done: (text: string) => void) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async (build: () => { records: Json[]; confirmation: string }) => {
    setSaving(true);
    setError(null);
    try {
      const { records, confirmation } = build();
      for (const rule of records) await invoke("update_rule", { rule });
      done(confirmation);
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };
  return { saving, error, save };
}

export class BuildError extends Error {}

export function Chip({ chosen, multi, onClick, children, title }: { chosen: boolean; multi?: boolean; onClick: () => void; children: ReactNode; title?: string }) {
  return (
    <button type="button" className={chosen ? "chip is-chosen" : "chip"} aria-pressed={chosen} title={title} onClick={onClick}>
      {children}
      {multi && chosen ? " ✓" : ""}
    </button>
  );
}

export function VenueChip({ v, chosen, multi, onClick }: { v: Venue; chosen: boolean; multi?: boolean; onClick: () => void }) {
  return (
    <Chip chosen={chosen} multi={multi} onClick={onClick}>
      <VenueLogo id={v.id} size={16} /> {v.label}
    </Chip>
  );
}

// A multiple choice of venue chips, in the order they were clicked.
export function VenueChoices({ venues, chosen, setChosen }: { venues: Venue[]; chosen: Venue[]; setChosen: (v: Venue[]) => void }) {
  return (
    <div className="chips">
      {venues.map((v) => {
        const on = chosen.some((x) => x.id === v.id);
        return <VenueChip key={v.id} v={v} multi chosen={on} onClick={() => setChosen(on ? chosen.filter((x) => x.id !== v.id) : [...chosen, v])} />;
      })}
    </div>
  );
}

export function MarketChips({ market, choose }: { market: Market | null; choose: (m: Market) => void }) {
  return (
    <div className="chips">
      {(["spot", "perp"] as const).map((m) => (
        <Chip key={m} chosen={market === m} onClick={() => choose(m)}>
          {m === "spot" ? "Spot" : "Perpetuals"}
        </Chip>
      ))}
    </div>
  );
}

export function Label({ text, hint }: { text: string; hint?: string }) {
  return (
    <div className="builder-label">
      {text}
      {hint && <span className="faint small">{hint}</span>}
    </div>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <div className="note">{children}</div>;
}

export function ChoiceOrText({ presets, value, onChange, placeholder }: { presets: string[]; value: string; onChange: (v: string) => void; placeholder: string }) {
  return (
    <div className="chips">
      {presets.map((p) => (
        <Chip key={p} chosen={value === p} onClick={() => onChange(p)}>
          {p}
        </Chip>
      ))}
      <input style={{ minWidth: 160 }} placeholder={placeholder} value={presets.includes(value) ? "" : value} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}

export function TemplateStep({ templates, chosen, choose }: { templates: Template[]; chosen: string | null; choose: (id: string) => void }) {
  return (
    <>
      <Label text="Rebalance to which portfolio template?" />
      {templates.length === 0 ? (
        <Note>
          No portfolio templates yet. Create one in <strong>Portfolios → Manager</strong>, then come back.
        </Note>
      ) : (
        <div className="chips">
          {templates.map((t) => (
            <Chip key={t.id} chosen={chosen === t.id} multi onClick={() => choose(t.id)}>
              {t.name}
            </Chip>
          ))}
        </div>
      )}
    </>
  );
}

export function AmountInput({ amount, unit, setAmount, setUnit }: { amount: string; unit: Unit; setAmount: (a: string) => void; setUnit: (u: Unit) => void }) {
  return (
    <div className="chips">
      <input type="number" min={0} step="any" placeholder="amount" value={amount} onChange={(e) => setAmount(e.target.value)} />
      <Chip chosen={unit === "asset"} onClick={() => setUnit("asset")}>
        Asset
      </Chip>
      <Chip chosen={unit === "usd"} onClick={() => setUnit("usd")}>
        USD
      </Chip>
    </div>
  );
}

export function Summary({ rows }: { rows: Array<[string, ReactNode]> }) {
  return (
    <dl className="builder-summary">
      {rows.map(([k, v]) => (
        <div key={k} className="summary-row">
          <dt style={{ minWidth: 88 }}>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

export function BuilderCard(props: {
  title: string;
  cancel: () => void;
  back?: () => void;
  primary?: { label: string; disabled?: boolean; onClick: () => void };
  saving?: boolean;
  error?: string | null;
  children: ReactNode;
}) {
  return (
    <div className="builder-card" role="group" aria-label={props.title}>
      <div className="builder-head">
        <strong>{props.title}</strong>
        <button type="button" title="Dismiss" aria-label="Dismiss" onClick={props.cancel}>
          ×
        </button>
      </div>
      <div className="builder-body">{props.children}</div>
      <ErrorBox text={props.error} />
      <div className="builder-foot">
        {props.back ? (
          <button type="button" disabled={props.saving} onClick={props.back}>
            Back
          </button>
        ) : (
          <span />
        )}
        {props.primary && (
          <button type="button" className="btn-primary" disabled={props.primary.disabled || props.saving} onClick={props.primary.onClick}>
            {props.primary.label}
          </button>
        )}
      </div>
    </div>
  );
}
