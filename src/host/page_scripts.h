#pragma once
// Scripts injected into the app's own pages (top frame only, at document start).

namespace crest::host {

// The script world that alone can post to the host: page scripts and other frames cannot reach it.
inline constexpr const char* kBridgeWorld = "crest-bridge";
inline constexpr const char* kMessageHandler = "crest";

// In the bridge world: carries calls from the page to the host and the answers back, as JSON texts on DOM
// events (the two worlds share the document, not their objects).
inline constexpr const char* kBridgeScript = R"js((() => {
  const post = (text) => window.webkit.messageHandlers.crest.postMessage(text);
  const reply = (r) => document.dispatchEvent(new CustomEvent("crest:reply", { detail: JSON.stringify(r) }));
  document.addEventListener("crest:call", (e) => {
    const text = e.detail;
    if (typeof text !== "string") return;
    let id;
    try { id = JSON.parse(text).id; } catch { return; }
    post(text).then(
      (ok) => reply({ id, ok }),
      (err) => reply({ id, err: err instanceof Error ? err.message : String(err) }));
  });
})();)js";

// The host calls this body in the bridge world with `name` and `payload` (JSON text) for every event.
inline constexpr const char* kDeliverEvent =
    R"js(document.dispatchEvent(new CustomEvent("crest:event", { detail: JSON.stringify([name, payload]) }));)js";

// In the page's world: window.__CREST__.invoke(command, args) and .listen(event, handler).
inline constexpr const char* kPageApiScript = R"js((() => {
  if (window.__CREST__) return;
  let seq = 0;
  const pending = new Map();
  const handlers = new Map();
  const send = (msg) => new Promise((resolve, reject) => {
    let text;
    try { text = JSON.stringify(msg); } catch (e) { reject(String(e && e.message || e)); return; }
    pending.set(msg.id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("crest:call", { detail: text }));
  });
  document.addEventListener("crest:reply", (e) => {
    let r;
    try { r = JSON.parse(e.detail); } catch { return; }
    const p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    if ("err" in r) { p.reject(r.err); return; }
    try { p.resolve(JSON.parse(r.ok)); } catch { p.reject("malformed reply from the host"); }
  });
  document.addEventListener("crest:event", (e) => {
    let name, payload;
    try { [name, payload] = JSON.parse(e.detail); payload = JSON.parse(payload); } catch { return; }
    const list = handlers.get(name);
    if (!list) return;
    for (const h of [...list.values()]) {
      try { h(payload); } catch (err) { console.error(err); }
    }
  });
  const api = {
    invoke(command, args) {
      return send({ id: ++seq, kind: "invoke", command: String(command), args: args === undefined ? {} : args });
    },
    // A facility of the host itself ("updater:check", "process:restart", ...), as the window's permissions allow.
    host(facility) {
      const kind = String(facility);
      if (!/^[a-z]+:[a-z_]+$/.test(kind)) return Promise.reject(`not a host facility: ${kind}`);
      return send({ id: ++seq, kind });
    },
    async listen(event, handler) {
      if (typeof handler !== "function") throw "listen needs a handler function";
      const name = String(event);
      const id = ++seq;
      if (!handlers.has(name)) handlers.set(name, new Map());
      handlers.get(name).set(id, handler);
      try {
        await send({ id, kind: "listen", event: name });
      } catch (e) {
        handlers.get(name).delete(id);
        throw e;
      }
      let live = true;
      return () => {
        if (!live) return;
        live = false;
        const list = handlers.get(name);
        list.delete(id);
        if (list.size === 0) handlers.delete(name);
        send({ id: ++seq, kind: "unlisten", event: name }).catch(() => {});
      };
    },
  };
  Object.defineProperty(window, "__CREST__", { value: Object.freeze(api), writable: false, configurable: false });
})();)js";

}  // namespace crest::host
