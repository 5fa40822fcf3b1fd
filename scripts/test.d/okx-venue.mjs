// A loopback stand-in for the OKX venue: the REST routes the window's flows use and the market feed as a
// plain WebSocket on /ws. Everything stays on 127.0.0.1.
import { createServer } from "node:http";
import { createHash } from "node:crypto";

const ok = (data) => JSON.stringify({ code: "0", msg: "", data });

function frame(text) {
  const body = Buffer.from(text);
  const n = body.length;
  const head = n < 126 ? Buffer.from([0x81, n]) : n < 65536 ? Buffer.from([0x81, 126, n >> 8, n & 255]) : null;
  if (!head) {
    const h = Buffer.alloc(10);
    h[0] = 0x81;
    h[1] = 127;
    h.writeBigUInt64BE(BigInt(n), 2);
    return Buffer.concat([h, body]);
  }
  return Buffer.concat([head, body]);
}

// Client frames are masked; returns the text frames found and the bytes left over.
function parseFrames(buf) {
  const out = [];
  let off = 0;
  while (buf.length - off >= 2) {
    const op = buf[off] & 15;
    let len = buf[off + 1] & 127;
    let p = off + 2;
    if (len === 126) {
      if (buf.length < p + 2) break;
      len = buf.readUInt16BE(p);
      p += 2;
    } else if (len === 127) {
      if (buf.length < p + 8) break;
      len = Number(buf.readBigUInt64BE(p));
      p += 8;
    }
    if (buf.length < p + 4 + len) break;
    const mask = buf.subarray(p, p + 4);
    const data = Buffer.from(buf.subarray(p + 4, p + 4 + len));
    for (let i = 0; i < data.length; i++) data[i] ^= mask[i % 4];
    out.push({ op, text: data.toString() });
    off = p + 4 + len;
  }
  return { frames: out, rest: buf.subarray(off) };
}

export async function startOkxVenue() {
  const state = {
    openOrders: [{ ordId: "ord-1", instId: "BTC-USDT", side: "buy", sz: "0.01", px: "60000", state: "live", accFillSz: "0", cTime: String(Date.now()) }],
    cancelled: [],
    balances: [["USDT", 1000], ["BTC", 0.01]],
    prices: { "BTC-USDT": 64000, "ETH-USDT": 3000 },
    requests: [],
    sockets: new Set(),
    subscribed: new Set(),
  };
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://x");
      state.requests.push(`${req.method} ${url.pathname}`);
      res.setHeader("content-type", "application/json");
      if (url.pathname === "/api/v5/trade/orders-pending") return res.end(ok(state.openOrders));
      if (url.pathname === "/api/v5/trade/cancel-order") {
        const { ordId } = JSON.parse(body || "{}");
        state.cancelled.push(ordId);
        state.openOrders = state.openOrders.filter((o) => o.ordId !== ordId);
        return res.end(ok([{ ordId, sCode: "0", sMsg: "" }]));
      }
      if (url.pathname === "/api/v5/public/instruments")
        return res.end(ok([{ instId: "BTC-USDT", baseCcy: "BTC", quoteCcy: "USDT", state: "live" }]));
      if (url.pathname === "/api/v5/account/balance")
        return res.end(ok([{ details: state.balances.map(([ccy, eq]) => ({ ccy, eq: String(eq), availBal: String(eq) })) }]));
      if (url.pathname === "/api/v5/market/ticker") {
        const instId = url.searchParams.get("instId") ?? "";
        const last = state.prices[instId];
        if (last === undefined) return res.end(JSON.stringify({ code: "51001", msg: "Instrument ID does not exist", data: [] }));
        return res.end(ok([{ instId, last: String(last), askPx: String(last + 1), bidPx: String(last - 1) }]));
      }
      if (url.pathname === "/api/v5/market/candles") {
        const now = Date.now();
        const rows = Array.from({ length: 96 }, (_, i) => {
          const c = 64000 + Math.round(Math.sin(i / 8) * 150);
          return [String(now - i * 900_000), String(c - 10), String(c + 30), String(c - 30), String(c), "1", "1", "1", "1"];
        });
        return res.end(ok(rows));
      }
      if (url.pathname === "/api/v5/market/books")
        return res.end(ok([{ asks: [["64001", "1.2", "0", "1"]], bids: [["63999", "0.8", "0", "1"]], ts: String(Date.now()) }]));
      res.end(ok([]));
    });
  });
  server.on("upgrade", (req, socket) => {
    const key = req.headers["sec-websocket-key"];
    const accept = createHash("sha1").update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    state.sockets.add(socket);
    let pending = Buffer.alloc(0);
    socket.on("data", (d) => {
      const { frames, rest } = parseFrames(Buffer.concat([pending, d]));
      pending = rest;
      for (const f of frames) {
        if (f.op === 8) return socket.end();
        if (f.text === "ping") socket.write(frame("pong"));
        else if (f.text.includes('"subscribe"')) for (const a of JSON.parse(f.text).args ?? []) state.subscribed.add(`${a.channel}:${a.instId}`);
      }
    });
    socket.on("close", () => state.sockets.delete(socket));
    socket.on("error", () => state.sockets.delete(socket));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    state,
    endpoints: { okx: base, "okx.ws": `ws://127.0.0.1:${server.address().port}/ws` },
    send(obj) {
      const f = frame(typeof obj === "string" ? obj : JSON.stringify(obj));
      for (const s of state.sockets) s.write(f);
    },
    ticker(last) {
      this.send({ arg: { channel: "tickers", instId: "BTC-USDT" }, data: [{ instId: "BTC-USDT", last: String(last), askPx: String(last + 1), bidPx: String(last - 1) }] });
    },
    book(bestAsk, bestBid) {
      this.send({
        arg: { channel: "books5", instId: "BTC-USDT" },
        data: [{ asks: [[String(bestAsk), "1.25", "0", "1"], [String(bestAsk + 1), "2", "0", "1"]], bids: [[String(bestBid), "0.5", "0", "1"], [String(bestBid - 1), "3", "0", "1"]], ts: String(Date.now()) }],
      });
    },
    dropAll() {
      for (const s of state.sockets) s.destroy();
      state.sockets.clear();
    },
    close() {
      for (const s of state.sockets) s.destroy();
      server.close();
    },
  };
}
