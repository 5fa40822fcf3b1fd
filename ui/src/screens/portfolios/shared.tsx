// The pieces every step of the overlay shows: symbols, status pills and order notes, and the overlay's state.
import { managerColour, statusLabel, type AccountPlan, type AllocationTemplate, type OrderRecord, type RebalanceSession } from "./records";

export type Step = "template" | "drift" | "preview" | "execute" | "report";

export interface ManagerState {
  step: Step;
  dryRun: boolean;
  templates: AllocationTemplate[];
  template: AllocationTemplate | null;
  plans: AccountPlan[];
  selected: Set<string>;
  planning: boolean;
  starting: boolean;
  acknowledged: boolean;
  planTime: number | null;
  clock: number;
  sessionId: string | null;
  session: RebalanceSession | null;
  log: string[];
  exportPath: string | null;
}

// The note (" (scaled)", " ⚠") follows the symbol; the colour is the bare symbol's.
export function Sym({ symbol, note = "" }: { symbol: string; note?: string }) {
  return (
    <span className="pm-sym">
      <span className="asset-dot" style={{ background: managerColour(symbol) }} />
      {symbol}
      {note}
    </span>
  );
}

const PILL: Record<string, string> = { running: "amber", partial: "amber", complete: "green", failed: "red" };
export function StatusPill({ status }: { status: string }) {
  return <span className={`pm-pill ${PILL[status] ?? ""}`}>{statusLabel(status)}</span>;
}

export const iconColour = (status: string) => (status === "filled" ? "#10b981" : status === "failed" ? "#ef4444" : undefined);
export const scaledNote = (o: OrderRecord) => (o.scaled ? " (scaled)" : "");
