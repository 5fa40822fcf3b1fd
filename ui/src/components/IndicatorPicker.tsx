import { INDICATORS, type IndicatorKey } from "../lib/indicators";
import { useMenu } from "../lib/useMenu";

// Compact, for a narrow header: the button shows "ƒx" and keeps its name for the tooltip and screen readers.
export function IndicatorPicker({ active, onToggle, compact = false }: { active: Set<IndicatorKey>; onToggle: (k: IndicatorKey) => void; compact?: boolean }) {
  const { open, setOpen, ref } = useMenu<HTMLSpanElement>();
  return (
    <span className="picker" ref={ref}>
      <button
        type="button"
        className={active.size > 0 ? "chip-button is-on" : "chip-button"}
        aria-label={compact ? "Indicators" : undefined}
        title={compact ? "Indicators" : undefined}
        onClick={() => setOpen(!open)}
      >
        {compact ? "ƒx" : "Indicators"}
        {active.size > 0 ? ` (${active.size})` : ""} ▾
      </button>
      {open && (
        <div className="picker-menu" role="menu" aria-label="Indicators">
          {INDICATORS.map((d) => (
            <label key={d.key} className="picker-item">
              <input type="checkbox" checked={active.has(d.key)} onChange={() => onToggle(d.key)} />
              <span className="dot" style={{ background: d.colour }} />
              {d.label}
            </label>
          ))}
        </div>
      )}
    </span>
  );
}

export function IndicatorLegend({ active }: { active: Set<IndicatorKey> }) {
  if (active.size === 0) return null;
  return (
    <div className="legend">
      {INDICATORS.filter((d) => active.has(d.key)).map((d) => (
        <span key={d.key} className="legend-item">
          <span className="dot" style={{ background: d.colour }} />
          {d.label}
        </span>
      ))}
    </div>
  );
}

export const toggled = (set: Set<IndicatorKey>, k: IndicatorKey) => {
  const next = new Set(set);
  if (next.has(k)) next.delete(k);
  else next.add(k);
  return next;
};
