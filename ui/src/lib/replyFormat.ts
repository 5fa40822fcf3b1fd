// The assistant's markdown subset turned into display blocks. Pure data out: the chat renders these as
// elements, so nothing of the model's text ever reaches the page as markup.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "link"; url: string }
  | { kind: "bold"; text: string }
  | { kind: "code"; text: string }
  | { kind: "italic"; text: string };

export type Run = Inline[];

export type Block =
  | { kind: "code"; text: string }
  | { kind: "rule" }
  | { kind: "heading"; level: 1 | 2 | 3 | 4; run: Run }
  | { kind: "table"; header: Run[]; rows: Run[][] }
  | { kind: "quote"; run: Run }
  | { kind: "bullets"; items: Run[] }
  | { kind: "numbers"; start: number; items: Run[] }
  | { kind: "paragraph"; lines: Run[] };

// Tried in this order at each place; the first that matches at the earliest place wins.
const INLINE: Array<{ kind: "bold" | "code" | "italic"; re: RegExp }> = [
  { kind: "bold", re: /\*\*([^*]+?)\*\*/y },
  { kind: "code", re: /`([^`]+?)`/y },
  { kind: "italic", re: /\*([^*\s][^*]*?)\*/y },
  { kind: "italic", re: /(?<![\p{L}\p{N}])_([^_\s][^_]*?)_(?![\p{L}\p{N}])/uy },
];

// Bare web addresses in plain text; the chat opens them through the host, never by navigating the page.
const URL_RE = /https?:\/\/[^\s<>"'`]+[^\s<>"'`.,;:!?)\]}]/g;

function plain(text: string, out: Run) {
  let at = 0;
  for (const m of text.matchAll(URL_RE)) {
    if (m.index > at) out.push({ kind: "text", text: text.slice(at, m.index) });
    out.push({ kind: "link", url: m[0] });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ kind: "text", text: text.slice(at) });
}

export function inline(text: string): Run {
  const out: Run = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    for (const p of INLINE) {
      p.re.lastIndex = i;
      const m = p.re.exec(text);
      if (!m) continue;
      if (i > start) plain(text.slice(start, i), out);
      out.push({ kind: p.kind, text: m[1] });
      i += m[0].length - 1;
      start = i + 1;
      break;
    }
  }
  if (start < text.length) plain(text.slice(start), out);
  return out;
}

const isBlank = (l: string) => l.trim() === "";
const isRule = (l: string) => /^\s*([-*_]\s*){3,}$/.test(l);
const isTableLine = (l: string) => l.includes("|");
const isSeparator = (l: string) => l.includes("|") && /^[\s|:-]*$/.test(l) && l.includes("-");
const isFence = (l: string) => /^\s*```/.test(l);
const isClosingFence = (l: string) => /^\s*```\s*$/.test(l);
const HEADING = /^(#{1,6})\s+(.*)$/;
const QUOTE = /^\s*>/;
const BULLET = /^\s*[-*+]\s+(.*)$/;
const NUMBER = /^\s*(\d+)[.)]\s+(.*)$/;

function cells(line: string): Run[] {
  let t = line.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|").map((c) => inline(c.trim()));
}

// Anything that is not text is handed back as it came.
export function formatReply(text: string): Block[];
export function formatReply<T>(text: T): T;
export function formatReply(text: unknown): unknown {
  if (typeof text !== "string") return text;
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: Block[] = [];
  const tableStart = (i: number) => isTableLine(lines[i]) && i + 1 < lines.length && isSeparator(lines[i + 1]);
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlank(line)) {
      i++;
      continue;
    }
    if (isFence(line)) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !isClosingFence(lines[i])) body.push(lines[i++]);
      i++;
      blocks.push({ kind: "code", text: body.join("\n") });
      continue;
    }
    if (isRule(line) || (isSeparator(line) && !(i > 0 && isTableLine(lines[i - 1])))) {
      blocks.push({ kind: "rule" });
      i++;
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      blocks.push({ kind: "heading", level: Math.min(4, h[1].length) as 1 | 2 | 3 | 4, run: inline(h[2]) });
      i++;
      continue;
    }
    if (tableStart(i)) {
      const header = cells(line);
      const rows: Run[][] = [];
      i += 2;
      while (i < lines.length && !isBlank(lines[i]) && isTableLine(lines[i])) rows.push(cells(lines[i++]));
      blocks.push({ kind: "table", header, rows });
      continue;
    }
    if (QUOTE.test(line)) {
      const parts: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i])) parts.push(lines[i++].replace(/^\s*> ?/, ""));
      blocks.push({ kind: "quote", run: inline(parts.join(" ")) });
      continue;
    }
    if (BULLET.test(line)) {
      const items: Run[] = [];
      for (let m; i < lines.length && (m = BULLET.exec(lines[i])); i++) items.push(inline(m[1]));
      blocks.push({ kind: "bullets", items });
      continue;
    }
    const n = NUMBER.exec(line);
    if (n) {
      const items: Run[] = [];
      for (let m; i < lines.length && (m = NUMBER.exec(lines[i])); i++) items.push(inline(m[2]));
      blocks.push({ kind: "numbers", start: Number(n[1]), items });
      continue;
    }
    const para: Run[] = [inline(line)];
    i++;
    while (
      i < lines.length &&
      !isBlank(lines[i]) &&
      !isRule(lines[i]) &&
      !HEADING.test(lines[i]) &&
      !BULLET.test(lines[i]) &&
      !NUMBER.test(lines[i]) &&
      !QUOTE.test(lines[i]) &&
      !isFence(lines[i]) &&
      !tableStart(i)
    )
      para.push(inline(lines[i++]));
    blocks.push({ kind: "paragraph", lines: para });
  }
  return blocks;
}
