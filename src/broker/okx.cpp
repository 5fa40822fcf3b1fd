#include "broker/okx.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "broker/json_access.h"
#include "broker/ondemand_walk.h"
#include "broker/text_case.h"
#include "crypto/crypto.h"
#include "json/number_text.h"
#include "util/clock.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using access::member;
using access::text_of;
using util::format;
using walk::each_element;
using walk::each_field;
using walk::first_element;
using walk::is_type;
using walk::text_value;

namespace {

// The first element of `data` when it is a non-empty array.
const Json* first_item(const Json& reply) {
  const Json& data = member(reply, "data");
  return data.is_array() && !data.empty() ? &data.front() : nullptr;
}

// sCode / sMsg of an item: " — sCode {}: {}" detail parts and the rejection texts.
std::string msg_or_unknown(const Json& item, std::string_view key) {
  const Json& m = member(item, key);
  return m.is_string() ? m.get<std::string>() : std::string("unknown");
}

std::int64_t millis_count(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) return json::parse_int64(v.get_ref<const std::string&>()).value_or(0);
  return 0;
}

Result<Json> check_envelope(Json&& reply, bool post) {
  const Json& code = member(reply, "code");
  if (code.is_string() && code.get_ref<const std::string&>() == "0") return std::move(reply);
  std::string code_text = code.is_string() ? code.get<std::string>() : std::string("?");
  const Json& msg = member(reply, "msg");
  std::string msg_text = msg.is_string() ? msg.get<std::string>() : std::string("unknown");
  std::string detail;
  if (post) {
    if (const Json* item = first_item(reply)) {
      const Json& smsg = member(*item, "sMsg");
      if (smsg.is_string() && !smsg.get_ref<const std::string&>().empty()) {
        detail = format(" — sCode {}: {}", text_of(*item, "sCode"), smsg.get_ref<const std::string&>());
      }
    }
  }
  return fail(format("OKX error {}: {}{}", code_text, msg_text, detail));
}

// The GET envelope on the simdjson path: only `code` and `msg` matter there.
std::string envelope_verdict(const venue::FastSeen& seen) {
  if (seen.code && *seen.code == "0") return {};
  return format("OKX error {}: {}", seen.code.value_or("?"), seen.msg.value_or("unknown"));
}

std::int64_t millis_count(od::value& v) {
  od::json_type t;
  if (v.type().get(t)) return 0;
  if (t == od::json_type::number) {
    od::number_type nt;
    if (v.get_number_type().get(nt)) return 0;
    if (nt == od::number_type::signed_integer) {
      std::int64_t i = 0;
      return v.get_int64().get(i) ? 0 : i;
    }
    return 0;  // a fraction, an exponent or an unsigned value past the signed range
  }
  if (t == od::json_type::string) return json::parse_int64(text_value(v)).value_or(0);
  return 0;
}

simdjson::error_code order_from(od::value& item, Order& o) {
  double acc_fill = 0, avg_px = 0, fee = 0;
  std::int64_t ctime = 0;
  auto err = each_field(item, [&](std::string_view key, od::value& v) {
    if (key == "ordId") o.id = text_value(v);
    else if (key == "clOrdId") {
      auto c = text_value(v);
      o.order_id = c.empty() ? std::nullopt : std::optional<std::string>(std::move(c));
    } else if (key == "state") o.status = text_value(v);
    else if (key == "side") o.side = text_value(v);
    else if (key == "instId") o.currency_pair = text_value(v);
    else if (key == "sz") o.quantity = walk::number(v);
    else if (key == "px") o.price = walk::number(v);
    else if (key == "accFillSz") acc_fill = walk::number(v);
    else if (key == "avgPx") avg_px = walk::number(v);
    else if (key == "fee") fee = walk::number(v);
    else if (key == "cTime") ctime = millis_count(v);
    return simdjson::SUCCESS;
  });
  o.amount = avg_px > 0 ? acc_fill * avg_px : o.quantity * o.price;
  o.fees = std::fabs(fee);
  o.net_amount = o.amount - o.fees;
  o.created_at = json::rfc3339_ms(ctime);
  if (acc_fill > 0) o.filled = acc_fill;
  return err;
}

// OKX's answer to an order action: the first `data` item, which must carry sCode "0".
Result<Json> accepted_item(const Json& reply, std::string_view what) {
  const Json* item = first_item(reply);
  if (!item) return fail(format("OKX {}: empty data", what));
  if (text_of(*item, "sCode") != "0") {
    return fail(format("OKX {} rejected {}: {}", what, text_of(*item, "sCode"), msg_or_unknown(*item, "sMsg")));
  }
  return *item;
}

}  // namespace

// ---------------- pure pieces ----------------

std::string okx_sign(std::string_view secret_key, std::string_view timestamp, std::string_view method,
                     std::string_view path_with_query, std::string_view body) {
  std::string prehash;
  prehash.reserve(timestamp.size() + method.size() + path_with_query.size() + body.size());
  prehash.append(timestamp).append(method).append(path_with_query).append(body);
  return crypto::base64_encode(crypto::hmac_sha256(secret_key, prehash));
}

bool okx_is_demo(std::string_view environment) { return environment.size() == 4 && ascii_lower(environment) == "demo"; }

std::string okx_timestamp(std::int64_t unix_ms) { return json::rfc3339_ms(unix_ms); }

net::HttpRequest okx_request(std::string_view base_url, std::string_view method, std::string_view path_with_query,
                             std::string body, bool demo, const OkxCredentials* signer, std::string_view timestamp) {
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = std::string(base_url) + std::string(path_with_query);
  if (signer) {
    req.headers.push_back({"OK-ACCESS-KEY", signer->api_key, true});
    req.headers.push_back({"OK-ACCESS-SIGN", okx_sign(signer->secret_key, timestamp, method, path_with_query, body), true});
    req.headers.push_back({"OK-ACCESS-TIMESTAMP", std::string(timestamp)});
    req.headers.push_back({"OK-ACCESS-PASSPHRASE", signer->passphrase, true});
    req.headers.push_back({"Content-Type", "application/json"});
  }
  if (demo) req.headers.push_back({"x-simulated-trading", "1"});
  req.body = std::move(body);
  return req;
}

Result<Json> okx_check_get(Json&& reply) { return check_envelope(std::move(reply), false); }
Result<Json> okx_check_post(Json&& reply) { return check_envelope(std::move(reply), true); }

const venue::Policy kOkxGet{.venue = "OKX",
                             .parse_words = "response parse error",
                             .envelope = okx_check_get,
                             .fast_envelope = {venue::code_and_msg, envelope_verdict}};
const venue::Policy kOkxPost{.venue = "OKX", .parse_words = "response parse error", .envelope = okx_check_post};

std::string okx_inst_id(std::string_view pair) {
  std::string id = venue::trim_upper(pair);
  if (id.find('-') != std::string::npos) return id;
  if (id.find('/') != std::string::npos) {
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
  }
  for (std::string_view quote : {"USDT", "USDC", "USD", "BTC", "ETH"}) {
    if (id.size() > quote.size() && std::string_view(id).ends_with(quote)) {
      std::string base = id.substr(0, id.size() - quote.size());
      return base + "-" + (quote == "USD" ? std::string("USDT") : std::string(quote));
    }
  }
  return id;
}

double json_f64(const Json& v) { return json::lenient_number(v); }

std::string json_millis(const Json& v) { return json::rfc3339_ms(millis_count(v)); }

std::optional<Candle> okx_candle_row(const Json& v) {
  if (!v.is_array() || v.size() < 5 || !v[0].is_string()) return std::nullopt;
  auto ms = json::parse_decimal(v[0].get_ref<const std::string&>());
  if (!ms) return std::nullopt;
  return Candle{*ms / 1000.0, json_f64(v[1]), json_f64(v[2]), json_f64(v[3]), json_f64(v[4])};
}

std::vector<BookLevel> parse_book_levels(const Json& v) {
  std::vector<BookLevel> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  for (const Json& level : v) {
    if (auto l = parse_book_level(level)) out.push_back(std::move(*l));
  }
  return out;
}

Result<std::vector<Balance>> okx_read_balances(std::string& body) {
  return venue::read_members<std::vector<Balance>>(kOkxGet, body, [](std::string_view key, od::value& data, std::vector<Balance>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.clear();
    return first_element(data, [&](od::value& account) {
      // Only the first account holds the details.
      return each_field(account, [&](std::string_view key, od::value& details) -> simdjson::error_code {
        if (key != "details") return simdjson::SUCCESS;
        out.clear();
        return each_element(details, [&](od::value& entry) -> simdjson::error_code {
          Balance b;
          auto err = each_field(entry, [&](std::string_view key, od::value& v) {
            if (key == "ccy") b.currency = text_value(v);
            else if (key == "eq") b.balance = walk::number(v);
            else if (key == "availBal") b.available = walk::number(v);
            return simdjson::SUCCESS;
          });
          if (!err && !b.currency.empty()) out.push_back(std::move(b));
          return err;
        });
      });
    });
  });
}

Result<std::vector<Order>> okx_read_orders(std::string& body) {
  return venue::read_members<std::vector<Order>>(kOkxGet, body, [](std::string_view key, od::value& data, std::vector<Order>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.clear();
    return walk::records_into(data, out, order_from);
  });
}

Result<OrderBook> okx_read_book(std::string& body, const std::string& inst_id) {
  auto read = venue::read_members<std::optional<OrderBook>>(
      kOkxGet, body, [&](std::string_view key, od::value& data, std::optional<OrderBook>& out) {
        if (key != "data") return simdjson::SUCCESS;
        out.reset();
        return first_element(data, [&](od::value& item) {
          std::vector<BookLevel> bids, asks;
          std::optional<std::string> updated;
          auto err = walk::book_sides(item, body.size(), bids, asks, walk::array_levels, [&](std::string_view key, od::value& v) {
            if (key == "ts") updated = is_type(v, od::json_type::string) ? std::optional(json::rfc3339_ms(millis_count(v))) : std::nullopt;
            return simdjson::SUCCESS;
          });
          if (err) return err;
          out = make_order_book(inst_id, std::move(bids), std::move(asks), std::move(updated));
          return simdjson::SUCCESS;
        });
      });
  if (!read) return fail(std::move(read.error()));
  if (!*read) return fail(format("OKX books: empty data for {}", inst_id));
  return std::move(**read);
}

Result<Ticker> okx_read_ticker(std::string& body, const std::string& inst_id) {
  auto read = venue::read_members<std::optional<Ticker>>(
      kOkxGet, body, [](std::string_view key, od::value& data, std::optional<Ticker>& out) {
        if (key != "data") return simdjson::SUCCESS;
        out.reset();
        return first_element(data, [&](od::value& item) {
          return walk::ticker_fields(item, out.emplace(), {"askPx", "bidPx", "last", "high24h", "low24h", "vol24h"});
        });
      });
  if (!read) return fail(std::move(read.error()));
  if (!*read) return fail(format("OKX ticker: empty data for {}", inst_id));
  (*read)->pair = inst_id;
  return std::move(**read);
}

namespace {
// okx_candle_row over a walked row: at least five elements, the first a string of milliseconds.
simdjson::error_code candle_row(od::value& row, std::vector<Candle>& out) {
  if (!is_type(row, od::json_type::array)) return simdjson::SUCCESS;
  Candle c{};
  std::optional<double> ms;
  std::size_t n = 0;
  auto err = each_element(row, [&](od::value& v) -> simdjson::error_code {
    if (n == 0) {
      std::optional<std::string_view> text;
      if (auto err = walk::optional_text(v, text)) return err;
      if (text) ms = json::parse_decimal(*text);
    } else if (n < 5) {
      c[n] = walk::number(v);
    }
    ++n;
    return simdjson::SUCCESS;
  });
  if (err || n < 5 || !ms) return err;
  c[0] = *ms / 1000.0;
  out.push_back(c);
  return simdjson::SUCCESS;
}
}  // namespace

Result<std::vector<Candle>> okx_read_candles(std::string& body) {
  auto read = venue::read_members<std::vector<Candle>>(kOkxGet, body, [](std::string_view key, od::value& data, std::vector<Candle>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.clear();
    return walk::each_element_into(data, out, [&](od::value& row) { return candle_row(row, out); });
  });
  if (read) sort_candles(*read);
  return read;
}

Result<std::optional<FundingRate>> okx_read_funding_rate(std::string& body, const std::string& inst_id) {
  return venue::read_members<std::optional<FundingRate>>(
      kOkxGet, body, [&](std::string_view key, od::value& data, std::optional<FundingRate>& out) {
        if (key != "data") return simdjson::SUCCESS;
        out.reset();
        return first_element(data, [&](od::value& item) {
          FundingRate& f = out.emplace();
          f.pair = inst_id;
          return each_field(item, [&](std::string_view key, od::value& v) -> simdjson::error_code {
            if (key == "fundingRate") {
              f.rate = walk::number(v);
            } else if (key == "nextFundingTime") {
              std::optional<std::string_view> text;
              if (auto err = walk::optional_text(v, text)) return err;
              f.next_funding_time = text ? json::parse_int64(*text) : std::nullopt;
            }
            return simdjson::SUCCESS;
          });
        });
      });
}

namespace {
// `pos` as a number when it is one (or a numeric string); none otherwise.
std::optional<double> position_size(const Json& item) {
  const Json& pos = member(item, "pos");
  if (pos.is_number()) return pos.get<double>();
  if (pos.is_string()) return json::parse_decimal(pos.get_ref<const std::string&>());
  return std::nullopt;
}
bool long_or_short(const std::string& s) { return s == "long" || s == "short"; }

// One walked `data` item; a flat position (or one without a readable size) is passed over.
simdjson::error_code position_from(od::value& item, std::vector<Position>& out) {
  Position p;
  std::optional<double> pos, imr;
  std::string side;
  auto err = each_field(item, [&](std::string_view key, od::value& v) {
    if (key == "pos") pos = walk::number_opt(v);
    else if (key == "instId") p.pair = text_value(v);
    else if (key == "posSide") side = text_value(v);
    else if (key == "avgPx") p.entry = walk::number_opt(v);
    else if (key == "markPx") p.mark = walk::number_opt(v);
    else if (key == "upl") p.pnl_usd = walk::number_opt(v);
    else if (key == "lever") p.leverage = walk::number_opt(v);
    else if (key == "notionalUsd") p.notional_usd = walk::number_opt(v);
    else if (key == "margin") p.margin_usd = walk::number_opt(v);
    else if (key == "imr") imr = walk::number_opt(v);
    return simdjson::SUCCESS;
  });
  if (err || !pos || *pos == 0) return err;
  p.side = long_or_short(side) ? side : (*pos > 0 ? "long" : "short");
  p.size = std::fabs(*pos);
  if (!p.margin_usd) p.margin_usd = imr;
  if (!p.margin_usd && p.notional_usd && p.leverage && *p.leverage > 0) p.margin_usd = *p.notional_usd / *p.leverage;
  out.push_back(std::move(p));
  return simdjson::SUCCESS;
}
}  // namespace

Result<std::vector<Position>> okx_read_positions(std::string& body) {
  return venue::read_members<std::vector<Position>>(kOkxGet, body, [](std::string_view key, od::value& data, std::vector<Position>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.clear();
    return each_element(data, [&](od::value& item) { return position_from(item, out); });
  });
}

Result<std::vector<Instrument>> okx_read_instruments(std::string& body) {
  return venue::read_members<std::vector<Instrument>>(kOkxGet, body, [](std::string_view key, od::value& data, std::vector<Instrument>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.clear();
    return walk::each_element_into(data, out, [&](od::value& item) -> simdjson::error_code {
      Instrument i{{}, {}, {}, "spot", std::nullopt};
      std::optional<std::string_view> state;
      auto err = each_field(item, [&](std::string_view key, od::value& v) -> simdjson::error_code {
        if (key == "state") return walk::optional_text(v, state);
        if (key == "instId") i.symbol = text_value(v);
        else if (key == "baseCcy") i.base = text_value(v);
        else if (key == "quoteCcy") i.quote = text_value(v);
        return simdjson::SUCCESS;
      });
      if (err) return err;
      if (state && *state != "live") return simdjson::SUCCESS;
      if (i.symbol.empty() || i.base.empty() || i.quote.empty()) return simdjson::SUCCESS;
      out.push_back(std::move(i));
      return simdjson::SUCCESS;
    });
  });
}

std::string_view okx_bar(std::string_view timeframe) {
  if (timeframe == "1m") return "1m";
  if (timeframe == "1D") return "15m";
  if (timeframe == "1W") return "1H";
  if (timeframe == "1M") return "6H";
  if (timeframe == "3M") return "1D";
  return "1H";
}

Result<std::string> okx_orders_path(std::string_view status) {
  std::string s = ascii_lower(status);
  if (s.empty() || s == "open" || s == "live" || s == "pending") return std::string("/api/v5/trade/orders-pending?instType=SPOT");
  if (s == "filled") return std::string("/api/v5/trade/orders-history?instType=SPOT&state=filled");
  if (s == "canceled" || s == "cancelled") return std::string("/api/v5/trade/orders-history?instType=SPOT&state=canceled");
  return fail(format("unsupported orders status: {}", s));
}

Result<OrderKind> okx_order_kind(const OrderParams& params) { return read_order_kind(params); }

Result<Json> okx_order_body(const OrderParams& params) {
  auto kind = okx_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  if (auto st = check_order_numbers(params, true); !st) return fail(std::move(st.error()));
  const std::string& side = kind->side;
  const std::string& type = kind->type;
  Json body = Json::object();
  body["instId"] = okx_inst_id(params.currency_pair);
  body["tdMode"] = "cash";
  body["side"] = side;
  body["ordType"] = type;
  body["sz"] = json::number_text(params.quantity);
  if (type == "market") body["tgtCcy"] = "base_ccy";
  if (params.price) body["px"] = json::number_text(*params.price);
  return body;
}

Result<Json> okx_close_body(const Json& positions_reply, const Position& position, const std::string& inst_id) {
  const Json& data = member(positions_reply, "data");
  if (data.is_array()) {
    for (const Json& item : data) {
      const Json& id = member(item, "instId");
      if (!id.is_string() || id.get_ref<const std::string&>() != inst_id) continue;
      auto pos = position_size(item);
      if (!pos || *pos == 0) continue;
      const Json& side = member(item, "posSide");
      bool sided = side.is_string() && long_or_short(side.get_ref<const std::string&>());
      if (sided && side.get_ref<const std::string&>() != position.side) continue;
      Json body = Json::object();
      body["instId"] = inst_id;
      const Json& mode = member(item, "mgnMode");
      body["mgnMode"] = mode.is_string() ? mode.get<std::string>() : std::string("cross");
      body["autoCxl"] = true;
      if (sided) body["posSide"] = side;
      return body;
    }
  }
  return fail(format("OKX close: no open {} position for {}", position.side, inst_id));
}

// ---------------- the adapter ----------------

namespace {
// Paths with their queries (kept out of the coroutines: GCC 12 miscompiles braced lists there).
std::string ticker_path(const std::string& id) { return "/api/v5/market/ticker?" + venue::query_string({{"instId", id}}); }
std::string book_path(const std::string& id) {
  return "/api/v5/market/books?" + venue::query_string({{"instId", id}, {"sz", "20"}});
}
std::string candles_path(const std::string& id, std::string_view bar) {
  return "/api/v5/market/candles?" + venue::query_string({{"instId", id}, {"bar", bar}, {"limit", "300"}});
}
std::string funding_path(const std::string& id) {
  return "/api/v5/public/funding-rate?" + venue::query_string({{"instId", id}});
}
}  // namespace

Result<BrokerPtr> new_okx_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 3) return fail("OKX needs an API key, a secret key and a passphrase");
  auto http = venue::VenueHttp::create(ctx.http_options(std::chrono::seconds(30)), ctx.url(kOkxDefaultUrl));
  if (!http) return fail(std::move(http.error()));
  bool demo = okx_is_demo(entries.size() > 3 ? std::string_view(entries[3]) : std::string_view("demo"));
  return std::make_shared<OkxBroker>(OkxCredentials{entries[0], entries[1], entries[2]}, demo, std::move(*http));
}

OkxBroker::OkxBroker(OkxCredentials credentials, bool demo, venue::VenueHttp http)
    : credentials_(std::move(credentials)), http_(std::move(http)), demo_(demo) {}

venue::RequestFn OkxBroker::build(std::string method, std::string path, std::string body, bool sign) const {
  return [this, method = std::move(method), path = std::move(path), body = std::move(body), sign]() -> Result<net::HttpRequest> {
    std::string ts = sign ? okx_timestamp(util::now_ms()) : std::string();
    return okx_request(http_.base_url(), method, path, body, demo_, sign ? &credentials_ : nullptr, ts);
  };
}

Task<Json> OkxBroker::okx_private_get(std::string path_with_query) const {
  co_return co_await http_.json(kOkxGet, build("GET", std::move(path_with_query), {}, true));
}

Task<Json> OkxBroker::okx_private_post(std::string path, Json body, LastLook look) const {
  // Written once: the signed text is the sent text.
  co_return co_await http_.json(kOkxPost, build("POST", std::move(path), body.dump(), true), std::move(look));
}

Task<std::string> OkxBroker::body_of(std::string path_with_query, bool sign) const {
  co_return co_await http_.body(kOkxGet, build("GET", std::move(path_with_query), {}, sign));
}

Task<std::vector<Balance>> OkxBroker::fetch_balances() {
  auto body = co_await body_of("/api/v5/account/balance", true);
  if (!body) co_return fail(std::move(body.error()));
  co_return okx_read_balances(*body);
}

Task<Ticker> OkxBroker::fetch_ticker(std::string pair) {
  std::string id = okx_inst_id(pair);
  auto body = co_await body_of(ticker_path(id), false);
  if (!body) co_return fail(std::move(body.error()));
  co_return okx_read_ticker(*body, id);
}

Task<OrderBook> OkxBroker::fetch_order_book(std::string pair) {
  std::string id = okx_inst_id(pair);
  auto body = co_await body_of(book_path(id), false);
  if (!body) co_return fail(std::move(body.error()));
  co_return okx_read_book(*body, id);
}

Task<std::vector<Order>> OkxBroker::fetch_orders(std::string status) {
  auto path = okx_orders_path(status);
  if (!path) co_return fail(std::move(path.error()));
  auto body = co_await body_of(std::move(*path), true);
  if (!body) co_return fail(std::move(body.error()));
  co_return okx_read_orders(*body);
}

Task<Json> OkxBroker::submit_order(OrderParams params, LastLook look) {
  auto body = okx_order_body(params);
  if (!body) co_return fail(std::move(body.error()));
  auto reply = co_await okx_private_post("/api/v5/trade/order", std::move(*body), std::move(look));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return accepted_item(*reply, "place_order");
}

Task<std::monostate> OkxBroker::request_cancel(std::string order_id) {
  auto pending = co_await okx_private_get("/api/v5/trade/orders-pending?instType=SPOT");
  if (!pending) co_return fail(std::move(pending.error()));
  std::optional<std::string> inst_id;
  const Json& data = member(*pending, "data");
  if (data.is_array()) {
    for (const Json& item : data) {
      const Json& id = member(item, "ordId");
      if (id.is_string() && id.get_ref<const std::string&>() == order_id) {
        const Json& inst = member(item, "instId");
        if (inst.is_string()) inst_id = inst.get<std::string>();
        break;
      }
    }
  }
  if (!inst_id) co_return fail(format("OKX cancel_order: ordId {} not found in open orders", order_id));
  Json body = Json::object();
  body["instId"] = *inst_id;
  body["ordId"] = order_id;
  auto reply = co_await okx_private_post("/api/v5/trade/cancel-order", std::move(body));
  if (!reply) co_return fail(std::move(reply.error()));
  auto item = accepted_item(*reply, "cancel_order");
  if (!item) co_return fail(std::move(item.error()));
  co_return std::monostate{};
}

Task<std::vector<Candle>> OkxBroker::fetch_candles(std::string pair, std::string timeframe) {
  std::string id = okx_inst_id(pair);
  auto body = co_await body_of(candles_path(id, okx_bar(timeframe)), false);
  if (!body) co_return fail(std::move(body.error()));
  co_return okx_read_candles(*body);
}

Task<std::optional<FundingRate>> OkxBroker::fetch_funding_rate(std::string pair) {
  std::string id = okx_inst_id(pair);
  if (id.find("-SWAP") == std::string::npos) co_return std::nullopt;
  auto body = co_await body_of(funding_path(id), false);
  if (!body) co_return fail(std::move(body.error()));
  co_return okx_read_funding_rate(*body, id);
}

Task<std::vector<Position>> OkxBroker::fetch_positions() {
  auto body = co_await body_of("/api/v5/account/positions", true);
  if (!body) co_return fail(std::move(body.error()));
  co_return okx_read_positions(*body);
}

Task<Json> OkxBroker::close_position(Position position, LastLook look) {
  std::string id = okx_inst_id(position.pair);
  auto positions = co_await okx_private_get("/api/v5/account/positions");
  if (!positions) co_return fail(std::move(positions.error()));
  auto body = okx_close_body(*positions, position, id);
  if (!body) co_return fail(std::move(body.error()));
  auto reply = co_await okx_private_post("/api/v5/trade/close-position", std::move(*body), std::move(look));
  if (!reply) co_return fail(std::move(reply.error()));
  // An envelope of "0" can still carry a refused item; that close did not happen.
  const Json& data = member(*reply, "data");
  if (data.is_array()) {
    for (const Json& item : data) {
      const Json& code = member(item, "sCode");
      if (code.is_null()) continue;
      std::string code_text = code.is_string() ? code.get<std::string>() : code.dump();
      if (code_text != "0") co_return fail(format("OKX close_position rejected {}: {}", code_text, msg_or_unknown(item, "sMsg")));
    }
  }
  co_return std::move(*reply);
}

Task<std::vector<Instrument>> OkxBroker::fetch_instruments() {
  auto body = co_await body_of("/api/v5/public/instruments?instType=SPOT", false);
  if (!body) co_return fail(std::move(body.error()));
  co_return okx_read_instruments(*body);
}

}  // namespace crest::broker
