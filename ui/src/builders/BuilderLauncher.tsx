import { useRef, useState } from "react";
import type { KeyStatus } from "../lib/venues";
import { ArbBuilder } from "./ArbBuilder";
import { NewsBuilder } from "./NewsBuilder";
import { RebalanceBuilder } from "./RebalanceBuilder";
import { StealthBuilder } from "./StealthBuilder";
import type { BuilderProps } from "./frame";

type Kind = "arb" | "stealth" | "news" | "rebalance";
const KINDS: Array<[Kind, string, (p: BuilderProps) => React.JSX.Element]> = [
  ["arb", "⚡ Build arb strategy", ArbBuilder],
  ["stealth", "🥷 Stealth order", StealthBuilder],
  ["news", "📰 Trade the News", NewsBuilder],
  ["rebalance", "⚙️ Automate Portfolio Rebalancing", RebalanceBuilder],
];

type Item = { id: number; kind: Kind } | { id: number; text: string };

// The builder chips of the chat column and its thread of builder cards and their confirmations.
export function BuilderLauncher({ keyStatus, onFinished }: { keyStatus: KeyStatus; onFinished: () => void }) {
  const [items, setItems] = useState<Item[]>([]);
  const seq = useRef(0);
  const open = (kind: Kind) => setItems((l) => [...l, { id: ++seq.current, kind }]);
  // A card dismissed while saving is gone: its confirmation is not shown.
  const finish = (id: number, text: string) => {
    setItems((l) => l.map((it) => (it.id === id ? { id, text } : it)));
    onFinished();
  };
  return (
    <div className="builder-thread">
      <div className="chips">
        {KINDS.map(([kind, label]) => (
          <button key={kind} type="button" className="chip" onClick={() => open(kind)}>
            {label}
          </button>
        ))}
      </div>
      {items.map((it) => {
        if ("text" in it)
          return (
            <p key={it.id} className="assistant-message">
              {it.text}
            </p>
          );
        const Builder = KINDS.find(([k]) => k === it.kind)![2];
        return <Builder key={it.id} keyStatus={keyStatus} done={(t) => finish(it.id, t)} cancel={() => setItems((l) => l.filter((x) => x.id !== it.id))} />;
      })}
    </div>
  );
}
