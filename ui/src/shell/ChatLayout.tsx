import { useRef, useState, type ReactNode } from "react";

export const CHAT_WIDTH_KEY = "zorve.chatColW";
export const CHAT_OPEN_KEY = "zorve.chatOpen";
export const CHAT_WIDTH_DEFAULT = 420;
export const CHAT_WIDTH_MIN = 320;
// Narrower than this, even the narrowest chat leaves the order tables too little room.
export const FOLD_BELOW = 1200;

export function storedChatWidth(text: string | null): number {
  const n = text === null ? NaN : Number(text);
  return Number.isFinite(n) && n >= CHAT_WIDTH_MIN && n <= 900 ? n : CHAT_WIDTH_DEFAULT;
}

// How the chat starts: what the user chose (a width they dragged to, folding or opening it) stays theirs;
// without a choice a narrow window starts with the chat folded.
export function startingChat(width: string | null, open: string | null, windowWidth: number): { width: number; open: boolean } {
  const narrow = windowWidth < FOLD_BELOW;
  const chosen = width !== null && storedChatWidth(width) === Number(width);
  return {
    width: chosen ? Number(width) : CHAT_WIDTH_DEFAULT,
    open: open === "1" || open === "0" ? open === "1" : chosen || !narrow,
  };
}

// Upper limit first, then the lower one, so a narrow row still gives the column 320 px.
export const dragWidth = (rowRight: number, rowWidth: number, pointerX: number) =>
  Math.round(Math.max(CHAT_WIDTH_MIN, Math.min(Math.min(900, rowWidth - 300), rowRight - pointerX)));

const read = (key: string) => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};

export function ChatLayout({ panel, chat }: { panel: ReactNode; chat: ReactNode }) {
  const [start] = useState(() => startingChat(read(CHAT_WIDTH_KEY), read(CHAT_OPEN_KEY), window.innerWidth));
  const [width, setWidth] = useState(start.width);
  const [open, setOpen] = useState(start.open);
  const [dragging, setDragging] = useState(false);
  const row = useRef<HTMLDivElement>(null);
  const current = useRef<number | null>(null);

  const fold = (next: boolean) => {
    setOpen(next);
    try {
      localStorage.setItem(CHAT_OPEN_KEY, next ? "1" : "0");
    } catch {
      // no storage: the choice lasts this session
    }
  };

  const startDrag = (e: React.PointerEvent) => {
    if (e.target !== e.currentTarget) return;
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
      {open ? (
        <div
          className={dragging ? "divider is-dragging" : "divider"}
          role="separator"
          aria-orientation="vertical"
          title="Drag to resize the chat"
          onPointerDown={startDrag}
        >
          <button type="button" className="chat-fold" aria-label="Hide chat" title="Hide chat" onClick={() => fold(false)}>
            ›
          </button>
        </div>
      ) : (
        <div className="chat-rail">
          <button type="button" className="chat-fold" aria-label="Show chat" title="Show chat" onClick={() => fold(true)}>
            ‹
          </button>
        </div>
      )}
      {/* Folded, the chat stays mounted: its thread and any answer on its way are kept. */}
      <aside className="chat-column" style={open ? { width } : { display: "none" }} aria-label="Chat">
        {chat}
      </aside>
    </div>
  );
}
