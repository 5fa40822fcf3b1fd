import { useState } from "react";
import { errorText, invoke } from "../../bridge";
import { num } from "../../lib/format";
import { Donut } from "./Donut";
import { byWeight, managerColour, type AllocationTemplate } from "./records";
import { ErrorBox } from "../../components/ErrorBox";

const SUGGESTED = ["BTC", "ETH", "SOL", "XRP", "LTC", "ADA", "DOGE", "USDC", "USDT", "USD"];

interface Row {
  symbol: string;
  weight: string;
}

interface Draft {
  id: string;
  name: string;
  rows: Row[];
}

const weightOf = (r: Row) => num(r.weight) ?? 0;
export const draftTotal = (rows: Row[]) => rows.reduce((t, r) => t + weightOf(r), 0);

export function templateRecord(d: Draft): AllocationTemplate {
  return {
    id: d.id,
    name: d.name.trim(),
    assets: d.rows
      .filter((r) => r.symbol.trim() !== "")
      .map((r) => ({ symbol: r.symbol.trim().toUpperCase(), target_weight: weightOf(r), asset_type: "crypto" })),
    created_at: "",
    updated_at: "",
  };
}

const toDraft = (t: AllocationTemplate, id: string, name: string): Draft => ({
  id,
  name,
  rows: (t.assets ?? []).map((a) => ({ symbol: a.symbol, weight: String(a.target_weight) })),
});

export function Legend({ items }: { items: Array<{ symbol: string; text: string }> }) {
  return (
    <ul className="pm-legend">
      {items.map((i, k) => (
        <li key={`${i.symbol}-${k}`}>
          <span className="asset-dot" style={{ background: managerColour(i.symbol) }} />
          {i.symbol} <b>{i.text}</b>
        </li>
      ))}
    </ul>
  );
}

export const templateLegend = (t: AllocationTemplate) =>
  byWeight(t.assets ?? []).map((a) => ({ symbol: a.symbol, text: `${(num(a.target_weight) ?? 0).toFixed(0)}%` }));

export const templateSegments = (t: AllocationTemplate) =>
  (t.assets ?? []).map((a, i) => ({ key: `${a.symbol}-${i}`, value: num(a.target_weight) ?? 0, colour: managerColour(a.symbol) }));

export function TemplateStep({
  templates,
  starting,
  onUse,
  onReload,
}: {
  templates: AllocationTemplate[];
  starting: boolean;
  onUse: (t: AllocationTemplate) => void;
  onReload: () => Promise<void>;
}) {
  const [draft, setDraft] = useState<Draft | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);

  const remove = async (id: string) => {
    try {
      await invoke("delete_template", { id });
      await onReload();
    } catch {
      // a failed delete leaves the list as it was
    }
  };

  const save = async () => {
    if (!draft) return;
    setSaveError(null);
    try {
      await invoke("save_template", { template: templateRecord(draft) });
      setDraft(null);
      await onReload();
    } catch (e) {
      setSaveError(errorText(e));
    }
  };

  if (draft) {
    const total = draftTotal(draft.rows);
    const near = Math.abs(total - 100) < 0.1;
    const setRow = (i: number, r: Partial<Row>) => setDraft({ ...draft, rows: draft.rows.map((x, k) => (k === i ? { ...x, ...r } : x)) });
    return (
      <section className="pm-editor">
        <h3>{draft.id ? "Edit template" : "New template"}</h3>
        <input aria-label="Template name" placeholder="Template name" value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
        <div className="pm-editor-body">
          <div className="pm-editor-rows">
            <datalist id="pm-assets">
              {SUGGESTED.map((s) => (
                <option key={s} value={s} />
              ))}
            </datalist>
            {draft.rows.map((r, i) => (
              <div className="pm-editor-row" key={i}>
                <span className="asset-dot" style={{ background: managerColour(r.symbol) }} />
                <input
                  aria-label={`Asset ${i + 1}`}
                  placeholder="ASSET"
                  list="pm-assets"
                  value={r.symbol}
                  onChange={(e) => setRow(i, { symbol: e.target.value.toUpperCase() })}
                />
                <input
                  aria-label={`Weight ${i + 1}`}
                  type="number"
                  min={0}
                  max={100}
                  step={0.1}
                  value={r.weight}
                  onChange={(e) => setRow(i, { weight: e.target.value })}
                />
                <span>%</span>
                <button type="button" aria-label={`Remove asset ${i + 1}`} onClick={() => setDraft({ ...draft, rows: draft.rows.filter((_, k) => k !== i) })}>
                  ×
                </button>
              </div>
            ))}
            <button type="button" onClick={() => setDraft({ ...draft, rows: [...draft.rows, { symbol: "", weight: "0" }] })}>
              + Add asset
            </button>
          </div>
          <div className="pm-editor-side">
            <Donut segments={draft.rows.map((r, i) => ({ key: String(i), value: weightOf(r), colour: managerColour(r.symbol) }))} />
            <div className="pm-total" data-testid="weight-total" style={{ color: near ? "#10b981" : "#ef4444" }}>
              {total.toFixed(1)}%
            </div>
          </div>
        </div>
        <ErrorBox text={saveError} />
        <footer className="pm-foot">
          <button type="button" onClick={() => setDraft(null)}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={draft.name.trim() === "" || !near || draft.rows.length === 0 || starting} onClick={save}>
            Save template
          </button>
        </footer>
      </section>
    );
  }

  return (
    <section>
      <h3>Templates</h3>
      <ErrorBox text={saveError} />
      <div className="pm-grid">
        <button type="button" className="pm-tile pm-new" title="Create a new template" onClick={() => setDraft({ id: "", name: "", rows: [{ symbol: "BTC", weight: "0" }] })}>
          <span className="pm-plus">+</span>
          Create a Template
        </button>
        {templates.map((t) => (
          <div className="pm-tile" key={t.id}>
            <button type="button" className="pm-tile-main" title="Use this template" onClick={() => onUse(t)}>
              <Donut segments={templateSegments(t)} size={64} />
              <strong>{t.name}</strong>
              <Legend items={templateLegend(t)} />
            </button>
            <div className="pm-tile-tools">
              <button type="button" title="Edit" onClick={() => setDraft(toDraft(t, t.id, t.name))}>
                ✎
              </button>
              <button type="button" title="Duplicate" onClick={() => setDraft(toDraft(t, "", `${t.name} (copy)`))}>
                ⧉
              </button>
              <button type="button" title="Delete" onClick={() => remove(t.id)}>
                ×
              </button>
            </div>
          </div>
        ))}
      </div>
    </section>
  );
}
