import { useEffect, useRef, useState, type ReactNode } from "react";

export const CHAT_WIDTH_KEY = "zorve.chatColW";
export const CHAT_WIDTH_DEFAULT = 420;

export function storedChatWidth(text: string | null): number {
  const n = text === null ? NaN : Number(text);
  return Number.isFinite(n) && n >= 320 && n <= 900 ? n : CHAT_WIDTH_DEFAULT;
}

// Upper limit first, then the lower one, so a narrow row still gives the column 320 px.
export const dragWidth = (rowRight: number, rowWidth: number, pointerX: number) =>
  Math.round(Math.max(320, Math.min(Math.min(900, rowWidth - 300), rowRight - pointerX)));

export function ChatLayout({ panel, chat }: { panel: ReactNode; chat: ReactNode }) {
  const [width, setWidth] = useState(CHAT_WIDTH_DEFAULT);
  const [dragging, setDragging] = useState(false);
  const row = useRef<HTMLDivElement>(null);
  const current = useRef<number | null>(null);

  useEffect(() => {
    try {
      setWidth(storedChatWidth(localStorage.getItem(CHAT_WIDTH_KEY)));
    } catch {
      // no storage: the default stays
    }
  }, []);

  const start = (e: React.PointerEvent) => {
    const bounds = row.current!.getBoundingClientRect();
    setDragging(true);
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    const move = (ev: PointerEvent) => {
      const w = dragWidth(bounds.right, bounds.width, ev.clientX);
      current.current = w;
      setWidth(w);
    };
    const up = () => {
      setDragging(false);
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (current.current !== null) localStorage.setItem(CHAT_WIDTH_KEY, String(current.current));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    e.preventDefault();
  };

  return (
    <div className="chat-layout" ref={row}>
      <div className="chat-layout-panel">{panel}</div>
      <div
        className={dragging ? "divider is-dragging" : "divider"}
        role="separator"
        aria-orientation="vertical"
        title="Drag to resize the chat"
        onPointerDown={start}
      />
      <aside className="chat-column" style={{ width }} aria-label="Chat">
        {chat}
      </aside>
    </div>
  );
}
