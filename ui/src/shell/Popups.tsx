import { useLayoutEffect, useState } from "react";
import type { Popup } from "../lib/notifications";
import { timeOfDay } from "../lib/format";

const EDGE = 16;
const WIDTH = 340;

// Below whatever marks itself data-keep-clear (the update banner, the chat's header) where it reaches into the
// pop-ups' column at the window's right edge: those stay usable while an alert shows.
function clearTop(): number {
  let top = EDGE;
  for (const el of document.querySelectorAll("[data-keep-clear]")) {
    const r = el.getBoundingClientRect();
    if (r.height > 0 && r.right > window.innerWidth - EDGE - WIDTH && r.left < window.innerWidth - EDGE) top = Math.max(top, r.bottom + 8);
  }
  return top;
}

export function Popups({ popups, onDismiss }: { popups: Popup[]; onDismiss: (id: string) => void }) {
  const [top, setTop] = useState(EDGE);
  const shown = popups.length > 0;
  useLayoutEffect(() => {
    if (!shown) return;
    const place = () => setTop(clearTop());
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [shown, popups]);
  return (
    <div className="popups" style={{ top }}>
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
