import type { ReactNode } from "react";
import { invoke } from "../bridge";
import { formatReply, type Run } from "../lib/replyFormat";

// The host opens the address in the system browser; the page itself never navigates away.
function openExternal(url: string) {
  if (!/^https?:\/\//i.test(url)) return;
  invoke("open_external", { url }).catch((e) => console.error("open_external failed:", e));
}

function RunView({ run }: { run: Run }) {
  return (
    <>
      {run.map((p, i) => {
        switch (p.kind) {
          case "bold":
            return <strong key={i}>{p.text}</strong>;
          case "italic":
            return <em key={i}>{p.text}</em>;
          case "code":
            return <code key={i}>{p.text}</code>;
          case "link":
            return (
              <a
                key={i}
                href={p.url}
                rel="noreferrer noopener"
                onClick={(e) => {
                  e.preventDefault();
                  openExternal(p.url);
                }}
              >
                {p.url}
              </a>
            );
          default:
            return <span key={i}>{p.text}</span>;
        }
      })}
    </>
  );
}

const items = (list: Run[]) =>
  list.map((it, k) => (
    <li key={k}>
      <RunView run={it} />
    </li>
  ));

export function Reply({ text }: { text: string }) {
  const blocks = formatReply(text);
  return (
    <div className="reply">
      {blocks.map((b, i): ReactNode => {
        switch (b.kind) {
          case "code":
            return (
              <pre key={i}>
                <code>{b.text}</code>
              </pre>
            );
          case "rule":
            return <hr key={i} />;
          case "heading": {
            const H = `h${b.level + 2}` as "h3" | "h4" | "h5" | "h6";
            return (
              <H key={i} className={`reply-h${b.level}`}>
                <RunView run={b.run} />
              </H>
            );
          }
          case "table":
            return (
              <div className="reply-table" key={i}>
                <table>
                  <thead>
                    <tr>
                      {b.header.map((c, k) => (
                        <th key={k}>
                          <RunView run={c} />
                        </th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {b.rows.map((r, k) => (
                      <tr key={k}>
                        {r.map((c, j) => (
                          <td key={j}>
                            <RunView run={c} />
                          </td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            );
          case "quote":
            return (
              <blockquote key={i}>
                <RunView run={b.run} />
              </blockquote>
            );
          case "bullets":
            return <ul key={i}>{items(b.items)}</ul>;
          case "numbers":
            return (
              <ol key={i} start={b.start}>
                {items(b.items)}
              </ol>
            );
          case "paragraph":
            return (
              <p key={i}>
                {b.lines.map((l, k) => (
                  <span key={k}>
                    {k > 0 && <br />}
                    <RunView run={l} />
                  </span>
                ))}
              </p>
            );
        }
      })}
    </div>
  );
}
