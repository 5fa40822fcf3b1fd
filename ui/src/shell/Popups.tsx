import type { Popup } from "../lib/notifications";
import { timeOfDay } from "../lib/format";

export function Popups({ popups, onDismiss }: { popups: Popup[]; onDismiss: (id: string) => void }) {
  return (
    <div className="popups">
      {popups.map((p) => (
        <div key={p.id} className="popup" role="alert">
          <span className="popup-bar" />
          <div className="popup-text">
            <strong>{p.title || "Alert"}</strong>
            {p.body && <div className="popup-body">{p.body}</div>}
            {typeof p.ts === "number" && <div className="popup-time mono">{timeOfDay(p.ts)}</div>}
          </div>
          <button type="button" aria-label="Dismiss" onClick={() => onDismiss(p.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
