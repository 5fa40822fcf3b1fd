// A loopback stand-in for the Claude messages API: each turn answers from a script, keyed by how many
// tool results the conversation holds so far, and records what it was sent.
import { createServer } from "node:http";

export async function startAiProvider(script) {
  const state = { requests: [] };
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      let sent = {};
      try {
        sent = JSON.parse(body || "{}");
      } catch {}
      state.requests.push({ path: req.url, key: req.headers["x-api-key"], body: sent });
      const results = (sent.messages ?? []).filter((m) => Array.isArray(m.content) && m.content.some((c) => c.type === "tool_result")).length;
      const step = script[Math.min(results, script.length - 1)];
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify({ id: `msg_${state.requests.length}`, type: "message", role: "assistant", content: step, stop_reason: step.some((c) => c.type === "tool_use") ? "tool_use" : "end_turn" }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { state, url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}
