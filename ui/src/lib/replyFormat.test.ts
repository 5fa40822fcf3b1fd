import { describe, expect, it } from "vitest";
import { formatReply, inline, type Block, type Inline } from "./replyFormat";

const t = (text: string): Inline => ({ kind: "text", text });
const p = (...lines: string[]): Block => ({ kind: "paragraph", lines: lines.map((l) => [t(l)]) });

describe("inline pieces", () => {
  it.each([
    ["plain", "just text", [t("just text")]],
    ["bold", "a **b** c", [t("a "), { kind: "bold", text: "b" }, t(" c")]],
    ["code keeps markers inside", "run `x **y**`", [t("run "), { kind: "code", text: "x **y**" }]],
    ["star italic", "*it*", [{ kind: "italic", text: "it" }]],
    ["underscore italic alone", "an _it_ here", [t("an "), { kind: "italic", text: "it" }, t(" here")]],
    ["snake_case stays", "use max_order_usd now", [t("use max_order_usd now")]],
    ["star then blank is no italic", "2 * 3 * 4", [t("2 * 3 * 4")]],
    ["bold is tried before italic", "***x***", [t("*"), { kind: "bold", text: "x" }, t("*")]],
    ["bold content is not formatted further", "**a `b`**", [{ kind: "bold", text: "a `b`" }]],
    ["unclosed markers stay literal", "**open `tick _under", [t("**open `tick _under")]],
    ["empty bold stays literal", "****", [t("****")]],
    ["markup stays text", "<img src=x onerror=alert(1)>", [t("<img src=x onerror=alert(1)>")]],
    [
      "web addresses become links, other schemes stay text",
      "see https://example.org/a?b=1. or javascript:alert(1)",
      [t("see "), { kind: "link", url: "https://example.org/a?b=1" }, t(". or javascript:alert(1)")],
    ],
    ["an address in code is no link", "`http://x.org`", [{ kind: "code", text: "http://x.org" }]],
  ])("%s", (_name, text, want) => {
    expect(inline(text)).toEqual(want);
  });
});

describe("blocks", () => {
  it.each<[string, string, Block[]]>([
    ["blank input", "  \n\n", []],
    ["three asterisks are a rule", "***", [{ kind: "rule" }]],
    ["spaced hyphens are a rule, not a list", " - - - ", [{ kind: "rule" }]],
    ["separator without a table line is a rule", "|---|:--:|", [{ kind: "rule" }]],
    ["hash glued to a word is text", "#word", [p("#word")]],
    ["five hashes give level 4", "##### Deep", [{ kind: "heading", level: 4, run: [t("Deep")] }]],
    ["heading keeps inline pieces", "# A **b**", [{ kind: "heading", level: 1, run: [t("A "), { kind: "bold", text: "b" }] }]],
    ["fence with a language word", "```ts\nconst a = '<b>';\n\n  x\n```\nafter", [{ kind: "code", text: "const a = '<b>';\n\n  x" }, p("after")]],
    ["text ending inside a fence is all code", "```\n# not a heading\n- nor a list", [{ kind: "code", text: "# not a heading\n- nor a list" }]],
    [
      "table with one body row",
      "| Asset | Price |\n|---|---:|\n| **BTC** | 1 |\nnext",
      [
        {
          kind: "table",
          header: [[t("Asset")], [t("Price")]],
          rows: [[[{ kind: "bold", text: "BTC" }], [t("1")]]],
        },
        p("next"),
      ],
    ],
    [
      "rows keep their own number of cells",
      "a|b\n-|-\n1|2|3\nx|\nend",
      [{ kind: "table", header: [[t("a")], [t("b")]], rows: [[[t("1")], [t("2")], [t("3")]], [[t("x")]]] }, p("end")],
    ],
    ["quote lines join with blanks", "> one\n>two\n  >  three", [{ kind: "quote", run: [t("one two  three")] }]],
    ["bullets with every marker", "- a\n* *b*\n+ c", [{ kind: "bullets", items: [[t("a")], [{ kind: "italic", text: "b" }], [t("c")]] }]],
    ["numbers start at the first", "3) x\n7) y", [{ kind: "numbers", start: 3, items: [[t("x")], [t("y")]] }]],
    ["numbers with dots", "1. x", [{ kind: "numbers", start: 1, items: [[t("x")]] }]],
    [
      "a paragraph runs to the next block",
      "line one\r\nline two\n- item\n\nlast",
      [p("line one", "line two"), { kind: "bullets", items: [[t("item")]] }, p("last")],
    ],
    ["a paragraph stops at a table start", "intro\na|b\n-|-", [p("intro"), { kind: "table", header: [[t("a")], [t("b")]], rows: [] }]],
    ["a pipe without separator is text", "a | b\nc", [p("a | b", "c")]],
    ["no nesting: a list marker in a quote stays text", "> - x", [{ kind: "quote", run: [t("- x")] }]],
  ])("%s", (_name, text, want) => {
    expect(formatReply(text)).toEqual(want);
  });

  it("passes anything that is not text through", () => {
    const o = { a: 1 };
    expect(formatReply(o)).toBe(o);
    expect(formatReply(null)).toBe(null);
    expect(formatReply(42)).toBe(42);
  });
});
