import { useEffect, useRef, useState } from "react";
import { pairLabel } from "../lib/venues";

const normalise = (s: string) => s.toLowerCase().replace(/[-/_\s]/g, "");

export function filterPairs(pairs: string[], query: string): string[] {
  const q = normalise(query);
  return pairs.filter((p) => normalise(p).includes(q));
}

export function PairPicker({ pairs, value, onChange }: { pairs: string[]; value: string; onChange: (p: string) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const search = pairs.length > 12;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const shown = search ? filterPairs(pairs, query) : pairs;
  return (
    <div className="picker" ref={box}>
      <button
        type="button"
        className="picker-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => {
          setQuery("");
          setOpen(!open);
        }}
      >
        {pairLabel(value)} {open ? "▲" : "▾"}
      </button>
      {open && (
        <div className="picker-menu" role="listbox" aria-label="Pairs">
          {search && (
            <input autoFocus className="picker-search" placeholder="Search…" value={query} onChange={(e) => setQuery(e.target.value)} />
          )}
          {shown.length === 0 && <div className="faint picker-empty">No match</div>}
          {shown.map((p) => (
            <button
              type="button"
              role="option"
              aria-selected={p === value}
              key={p}
              className={p === value ? "picker-item is-current" : "picker-item"}
              onClick={() => {
                onChange(p);
                setOpen(false);
              }}
            >
              {pairLabel(p)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
