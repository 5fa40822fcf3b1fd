#include "broker/cryptocom.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "broker/json_access.h"
#include "broker/nonce.h"
#include "broker/ondemand_walk.h"
#include "broker/text_case.h"
#include "crypto/crypto.h"
#include "json/number_text.h"
#include "util/clock.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using access::compact;
using access::member;
using access::opt_of;
using util::format;
using walk::each_element;
using walk::each_field;
using walk::text_value;

namespace {

constexpr auto kTimeout = std::chrono::seconds(15);

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> int64_of(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::string venue_error(std::int64_t code, std::string_view message) {
  return format("Crypto.com error {}: {}", code, message);
}

// On the simdjson path: `code` kept as its raw token (an integer's digits; a string keeps its quotes and so
// never reads as 0), `message` when it is a string.
simdjson::error_code envelope_member(std::string_view key, od::value& v, venue::FastSeen& seen, bool& taken) {
  if (key == "code") {
    taken = true;
    seen.code = v.raw_json_token();
  } else if (key == "message") {
    taken = true;
    return walk::optional_text(v, seen.msg);
  }
  return simdjson::SUCCESS;
}

std::string envelope_verdict(const venue::FastSeen& seen) {
  std::int64_t code = -1;
  if (seen.code) {
    std::string_view token = *seen.code;
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\r' || token.back() == '\n'))
      token.remove_suffix(1);
    code = json::parse_int64(token).value_or(-1);
  }
  if (code == 0) return {};
  return venue_error(code, seen.msg ? *seen.msg : "unknown");
}

// f(data) for the `data` member of the reply's `result`, from a top-level member. A repeated `result`
// counts as its last copy, whatever it holds, so each one starts `out` afresh.
template <class Out, class F>
simdjson::error_code with_data(std::string_view key, od::value& result, Out& out, F&& f) {
  if (key != "result") return simdjson::SUCCESS;
  out = Out{};
  return each_field(result, [&](std::string_view k, od::value& data) -> simdjson::error_code {
    return k == "data" ? f(data) : simdjson::SUCCESS;
  });
}

// Walks the reply once: the envelope by `policy`, and f(data, out) for result.data, `out` afresh for each
// copy of it (the last one counts).
template <class T, class F>
Result<T> read_data(const venue::Policy& policy, std::string& body, F&& f) {
  return venue::read_members<T>(policy, body, [&](std::string_view key, od::value& result, T& out) {
    return with_data(key, result, out, [&](od::value& data) {
      out = T{};
      return f(data, out);
    });
  });
}

// result.data as a parsed value (null when absent), and its first element.
const Json& data_of(const Json& reply) { return member(member(reply, "result"), "data"); }
const Json* data0(const Json& reply) {
  const Json& data = data_of(reply);
  return data.is_array() && !data.empty() ? &data.front() : nullptr;
}

// An id as the venue wrote it: a string unchanged, a signed 64-bit integer in decimal, else "".
std::string id_text(od::value& v) {
  if (walk::is_type(v, od::json_type::string)) return text_value(v);
  auto i = walk::json_int64(v);
  return i ? std::to_string(*i) : std::string();
}

struct RawOrder {
  Order order;
  double cumulative_value = 0, cumulative_fee = 0, cumulative_quantity = 0;
};

simdjson::error_code read_order(od::value& entry, RawOrder& r) {
  Order& o = r.order;
  return each_field(entry, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "order_id") o.id = id_text(v);
    else if (key == "client_oid") {
      std::string oid = text_value(v);
      o.order_id = oid.empty() ? std::nullopt : std::optional(std::move(oid));
    } else if (key == "status") o.status = text_value(v);
    else if (key == "side") o.side = ascii_lower(text_value(v));
    else if (key == "instrument_name") o.currency_pair = text_value(v);
    else if (key == "quantity") o.quantity = walk::number(v);
    else if (key == "price") o.price = walk::number(v);
    else if (key == "cumulative_value") r.cumulative_value = walk::number(v);
    else if (key == "cumulative_fee") r.cumulative_fee = walk::number(v);
    else if (key == "cumulative_quantity") r.cumulative_quantity = walk::number(v);
    else if (key == "create_time") o.created_at = walk::millis_text(v);
    return simdjson::SUCCESS;
  });
}

Order finish_order(RawOrder&& r) {
  Order o = std::move(r.order);
  o.amount = r.cumulative_value > 0 ? r.cumulative_value : o.quantity * o.price;
  o.fees = std::fabs(r.cumulative_fee);
  o.net_amount = o.amount - o.fees;
  if (r.cumulative_quantity > 0) o.filled = r.cumulative_quantity;
  return o;
}

struct FirstBook {
  bool found = false;
  std::vector<BookLevel> bids, asks;
  std::optional<std::string> updated;
};

}  // namespace

const venue::Policy kCryptocom{
    .venue = "Crypto.com",
    .envelope = cryptocom_check,
    .fast_envelope = {envelope_member, envelope_verdict},
};

// ---------------- request layer ----------------

std::uint64_t cryptocom_next_request_id() {
  static std::atomic<std::uint64_t> next_id{1};
  return next_id.fetch_add(1, std::memory_order_relaxed);
}

std::int64_t cryptocom_next_nonce() {
  static std::atomic<std::uint64_t> last_nonce{0};
  return static_cast<std::int64_t>(next_clock_nonce(last_nonce, static_cast<std::uint64_t>(util::now_ms())));
}

std::string cryptocom_param_string(const Json& params) {
  std::string out;
  if (!params.is_object()) return out;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it->is_null()) continue;
    out += it.key();
    if (it->is_string()) out += it->get_ref<const std::string&>();
    else out += compact(*it);
  }
  return out;
}

std::string cryptocom_sign(std::string_view api_key, std::string_view secret, std::string_view method,
                           std::uint64_t id, std::int64_t nonce, const Json& params) {
  std::string text(method);
  text += std::to_string(id);
  text += api_key;
  text += cryptocom_param_string(params);
  text += std::to_string(nonce);
  return crypto::hex_lower(crypto::hmac_sha256(secret, text));
}

net::HttpRequest cryptocom_private_request(std::string_view base_url, std::string_view api_key,
                                           std::string_view secret, std::string_view method, const Json& params,
                                           std::uint64_t id, std::int64_t nonce) {
  // Written directly, members in key order, as a compact JSON object would write them (no tree to build).
  std::string body = "{\"api_key\":";
  body += compact(Json(std::string(api_key)));
  body += ",\"id\":";
  body += std::to_string(id);
  body += ",\"method\":";
  body += compact(Json(std::string(method)));
  body += ",\"nonce\":";
  body += std::to_string(nonce);
  body += ",\"params\":";
  body += params.is_null() ? std::string("{}") : compact(params);
  body += ",\"sig\":\"";
  body += cryptocom_sign(api_key, secret, method, id, nonce, params);
  body += "\"}";
  net::HttpRequest request;
  request.method = "POST";
  request.url = format("{}/{}", base_url, method);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  return request;
}

std::string cryptocom_instrument_name(std::string_view pair) {
  std::string s = venue::trim_upper(pair);
  std::string_view v = s;
  if (v.find('_') != std::string_view::npos || v.find("-PERP") != std::string_view::npos) return s;
  if (v.size() >= 10 && v.ends_with("-USDT-SWAP")) return std::string(v.substr(0, v.size() - 10)) + "USD-PERP";
  struct Quote {
    std::string_view suffix;
    std::size_t longer_than;
    std::string_view written;
  };
  static constexpr Quote kQuotes[] = {
      {"USDT", 4, "USDT"}, {"USDC", 4, "USDC"}, {"USD", 3, "USDT"}, {"BTC", 3, "BTC"}, {"ETH", 3, "ETH"},
  };
  for (const auto& q : kQuotes) {
    if (v.size() > q.longer_than && v.ends_with(q.suffix))
      return format("{}_{}", v.substr(0, v.size() - q.suffix.size()), q.written);
  }
  return s;
}

std::string_view cryptocom_timeframe(std::string_view range) {
  if (range == "1m") return "1m";
  if (range == "1D") return "15m";
  if (range == "1W") return "1h";
  if (range == "1M") return "6h";
  if (range == "3M") return "1D";
  return "1h";
}

Result<Json> cryptocom_check(Json&& reply) {
  std::int64_t code = int64_of(member(reply, "code")).value_or(-1);
  if (code != 0) {
    const Json& message = member(reply, "message");
    return fail(venue_error(code, message.is_string() ? message.get_ref<const std::string&>() : "unknown"));
  }
  return std::move(reply);
}

// ---------------- readers ----------------

Result<std::vector<Balance>> cryptocom_read_balances(std::string& body) {
  using Out = std::vector<Balance>;
  return venue::read_members<Out>(kCryptocom, body, [](std::string_view key, od::value& result, Out& out) {
    return with_data(key, result, out, [&](od::value& data) {
      return walk::first_element(data, [&](od::value& account) {
        return each_field(account, [&](std::string_view k, od::value& list) -> simdjson::error_code {
          if (k != "position_balances") return simdjson::SUCCESS;
          out.clear();  // a repeated member counts as its last copy
          return walk::each_element_into(list, out, [&](od::value& entry) -> simdjson::error_code {
            std::string currency;
            double quantity = 0, reserved = 0;
            auto err = each_field(entry, [&](std::string_view f, od::value& v) -> simdjson::error_code {
              if (f == "instrument_name") currency = text_value(v);
              else if (f == "quantity") quantity = walk::number(v);
              else if (f == "reserved_qty") reserved = walk::number(v);
              return simdjson::SUCCESS;
            });
            if (err) return err;
            if (currency.empty()) return simdjson::SUCCESS;
            double available = quantity - reserved;
            out.push_back({std::move(currency), quantity, available > 0 ? available : 0.0, std::nullopt});
            return simdjson::SUCCESS;
          });
        });
      });
    });
  });
}

Result<std::vector<Order>> cryptocom_read_orders(std::string& body, std::optional<std::string_view> status_filter) {
  using Out = std::vector<Order>;
  return venue::read_members<Out>(kCryptocom, body, [&](std::string_view key, od::value& result, Out& out) {
    return with_data(key, result, out, [&](od::value& data) {
      out.clear();
      return walk::each_element_into(data, out, [&](od::value& entry) -> simdjson::error_code {
        RawOrder raw;
        if (auto err = read_order(entry, raw)) return err;
        if (status_filter && !ascii_iequal(raw.order.status, *status_filter)) return simdjson::SUCCESS;
        out.push_back(finish_order(std::move(raw)));
        return simdjson::SUCCESS;
      });
    });
  });
}

Result<OrderBook> cryptocom_read_book(std::string& body, const std::string& instrument) {
  auto read = venue::read_members<FirstBook>(kCryptocom, body, [bytes = body.size()](std::string_view key, od::value& result, FirstBook& out) {
    return with_data(key, result, out, [&](od::value& data) {
      out = FirstBook{};
      return walk::first_element(data, [&](od::value& book) {
        out.found = true;
        return walk::book_sides(book, bytes, out.bids, out.asks, walk::array_levels,
                                [&](std::string_view k, od::value& v) -> simdjson::error_code {
                                  if (k == "t") {
                                    std::string t = walk::millis_text(v);
                                    out.updated = t.empty() ? std::nullopt : std::optional(std::move(t));
                                  }
                                  return simdjson::SUCCESS;
                                });
      });
    });
  });
  if (!read) return fail(std::move(read.error()));
  if (!read->found) return fail(format("Crypto.com book: empty data for {}", instrument));
  return make_order_book(instrument, std::move(read->bids), std::move(read->asks), std::move(read->updated));
}

void cryptocom_share_margin(std::vector<Position>& positions, const Json& balance_reply) {
  const Json* d = data0(balance_reply);
  if (!d) return;
  auto total_margin = opt_of(*d, "total_initial_margin");
  double total_notional = 0;
  for (const auto& p : positions)
    if (p.notional_usd) total_notional += *p.notional_usd;
  if (!total_margin || !(*total_margin > 0) || !(total_notional > 0)) return;
  for (auto& p : positions) {
    if (!p.notional_usd) continue;
    double margin = *p.notional_usd / total_notional * *total_margin;
    p.margin_usd = margin;
    if (margin > 0) p.leverage = *p.notional_usd / margin;
  }
}

namespace {

// The first element of result.data, and whether there is one.
template <class T>
struct First {
  bool found = false;
  T value{};
};

template <class T>
Result<First<T>> read_first(const venue::Policy& policy, std::string& body,
                            simdjson::error_code (*read)(od::value& item, T& out)) {
  return read_data<First<T>>(policy, body, [&](od::value& data, First<T>& out) {
    return walk::first_element(data, [&](od::value& item) {
      out.found = true;
      return read(item, out.value);
    });
  });
}

simdjson::error_code funding_fields(od::value& item, FundingRate& f) {
  return each_field(item, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "v") f.rate = walk::number(v);
    else if (key == "t") f.next_funding_time = walk::json_int64(v);
    return simdjson::SUCCESS;
  });
}

Result<Ticker> read_ticker(const venue::Policy& policy, std::string& body, const std::string& instrument) {
  auto read = read_first<Ticker>(policy, body, [](od::value& item, Ticker& t) {
    return walk::ticker_fields(item, t, {"k", "b", "a", "h", "l", "v"});
  });
  if (!read) return fail(std::move(read.error()));
  if (!read->found) return fail(format("Crypto.com ticker: empty data for {}", instrument));
  read->value.pair = instrument;
  return std::move(read->value);
}

Result<std::vector<Candle>> read_candles(const venue::Policy& policy, std::string& body) {
  auto read = read_data<std::vector<Candle>>(policy, body, [](od::value& data, std::vector<Candle>& out) {
    return walk::each_element_into(data, out, [&](od::value& row) -> simdjson::error_code {
      std::optional<std::int64_t> t;
      Candle c{};
      auto err = each_field(row, [&](std::string_view key, od::value& v) -> simdjson::error_code {
        if (key == "t") t = walk::json_int64(v);
        else if (key == "o") c[1] = walk::number(v);
        else if (key == "h") c[2] = walk::number(v);
        else if (key == "l") c[3] = walk::number(v);
        else if (key == "c") c[4] = walk::number(v);
        return simdjson::SUCCESS;
      });
      if (err || !t) return err;
      c[0] = static_cast<double>(*t) / 1000.0;
      out.push_back(c);
      return simdjson::SUCCESS;
    });
  });
  if (read) sort_candles(*read);
  return read;
}

Result<std::optional<FundingRate>> read_funding(const venue::Policy& policy, std::string& body,
                                                const std::string& instrument) {
  auto read = read_first<FundingRate>(policy, body, funding_fields);
  if (!read) return fail(std::move(read.error()));
  if (!read->found) return std::optional<FundingRate>();
  read->value.pair = instrument;
  return std::optional(std::move(read->value));
}

Result<std::vector<Position>> read_positions(const venue::Policy& policy, std::string& body) {
  return read_data<std::vector<Position>>(policy, body, [](od::value& data, std::vector<Position>& out) {
    return each_element(data, [&](od::value& entry) -> simdjson::error_code {
      std::optional<double> quantity, cost, mark, pnl;
      std::string pair;
      auto err = each_field(entry, [&](std::string_view key, od::value& v) -> simdjson::error_code {
        if (key == "quantity") quantity = walk::number_opt(v);
        else if (key == "cost") cost = walk::number_opt(v);
        else if (key == "mark_price") mark = walk::number_opt(v);
        else if (key == "open_position_pnl") pnl = walk::number_opt(v);
        else if (key == "instrument_name") pair = text_value(v);
        return simdjson::SUCCESS;
      });
      if (err || !quantity || *quantity == 0) return err;
      Position p;
      p.pair = std::move(pair);
      p.side = *quantity >= 0 ? "long" : "short";
      p.size = std::fabs(*quantity);
      if (cost) {
        p.entry = std::fabs(*cost / *quantity);
        p.notional_usd = std::fabs(*cost);
      }
      p.mark = mark;
      p.pnl_usd = pnl;
      out.push_back(std::move(p));
      return simdjson::SUCCESS;
    });
  });
}

Result<std::vector<Instrument>> read_instruments(const venue::Policy& policy, std::string& body) {
  return read_data<std::vector<Instrument>>(policy, body, [](od::value& data, std::vector<Instrument>& out) {
    return each_element(data, [&](od::value& entry) -> simdjson::error_code {
      bool pair_kind = false, untradable = false;
      Instrument i{{}, {}, {}, "spot", std::nullopt};
      auto err = each_field(entry, [&](std::string_view key, od::value& v) -> simdjson::error_code {
        if (key == "inst_type") {
          std::optional<std::string_view> type;
          if (auto err = walk::optional_text(v, type)) return err;
          pair_kind = type == "CCY_PAIR";
        } else if (key == "tradable") {
          bool b = true;
          untradable = walk::is_type(v, od::json_type::boolean) && !v.get_bool().get(b) && !b;
        } else if (key == "symbol") {
          i.symbol = text_value(v);
        } else if (key == "base_ccy") {
          i.base = text_value(v);
        } else if (key == "quote_ccy") {
          i.quote = text_value(v);
        }
        return simdjson::SUCCESS;
      });
      if (err || !pair_kind || untradable || i.symbol.empty() || i.base.empty() || i.quote.empty()) return err;
      out.push_back(std::move(i));
      return simdjson::SUCCESS;
    });
  });
}

// Replies handed over already parsed had their envelope checked then.
const venue::Policy kParsed{.venue = "Crypto.com"};

}  // namespace

Result<Ticker> cryptocom_read_ticker(std::string& body, const std::string& instrument) {
  return read_ticker(kCryptocom, body, instrument);
}
Result<std::vector<Candle>> cryptocom_read_candles(std::string& body) { return read_candles(kCryptocom, body); }
Result<std::optional<FundingRate>> cryptocom_read_funding(std::string& body, const std::string& instrument) {
  return read_funding(kCryptocom, body, instrument);
}
Result<std::vector<Position>> cryptocom_read_positions(std::string& body) { return read_positions(kCryptocom, body); }
Result<std::vector<Instrument>> cryptocom_read_instruments(std::string& body) {
  return read_instruments(kCryptocom, body);
}

Result<Ticker> cryptocom_read_ticker(const Json& reply, const std::string& instrument) {
  return access::read_parsed(reply, [&](std::string& body) { return read_ticker(kParsed, body, instrument); });
}
std::vector<Candle> cryptocom_read_candles(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return read_candles(kParsed, body); })
      .value_or(std::vector<Candle>{});
}
std::optional<FundingRate> cryptocom_read_funding(const Json& reply, const std::string& instrument) {
  return access::read_parsed(reply, [&](std::string& body) { return read_funding(kParsed, body, instrument); })
      .value_or(std::nullopt);
}
std::vector<Position> cryptocom_read_positions(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return read_positions(kParsed, body); })
      .value_or(std::vector<Position>{});
}
std::vector<Instrument> cryptocom_read_instruments(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return read_instruments(kParsed, body); })
      .value_or(std::vector<Instrument>{});
}

Result<CryptocomOrdersQuery> cryptocom_orders_query(std::string_view status) {
  std::string word = ascii_lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending")
    return CryptocomOrdersQuery{"private/get-open-orders", std::nullopt};
  if (word == "filled") return CryptocomOrdersQuery{"private/get-order-history", "FILLED"};
  if (word == "canceled" || word == "cancelled") return CryptocomOrdersQuery{"private/get-order-history", "CANCELED"};
  return fail(format("unsupported orders status: {}", word));
}

Result<OrderKind> cryptocom_order_kind(const OrderParams& params) { return read_order_kind(params, true); }

Result<Json> cryptocom_order_params(const OrderParams& params) {
  std::string instrument = cryptocom_instrument_name(params.currency_pair);
  auto kind = cryptocom_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  if (auto st = check_order_numbers(params, true); !st) return fail(std::move(st.error()));
  Json out = {
      {"instrument_name", instrument},
      {"side", kind->side == "buy" ? "BUY" : "SELL"},
      {"type", kind->type == "limit" ? "LIMIT" : "MARKET"},
      {"quantity", json::number_text(params.quantity)},
  };
  if (params.price) out["price"] = json::number_text(*params.price);
  return out;
}

Result<Json> cryptocom_close_params(const Position& position) {
  std::string instrument = cryptocom_instrument_name(position.pair);
  if (!std::isfinite(position.size)) return fail("order quantity and price must be finite numbers");
  if (position.size <= 0) return fail(format("Crypto.com close: zero size for {}", instrument));
  std::string side;
  if (position.side == "long") side = "SELL";
  else if (position.side == "short") side = "BUY";
  else return fail(format("Crypto.com close: unknown side {}", position.side));
  return Json{
      {"instrument_name", instrument}, {"side", side},           {"type", "MARKET"},
      {"quantity", json::number_text(position.size)}, {"reduce_only", true},
  };
}

Result<std::string> cryptocom_cancel_instrument(const Json& open_orders, std::string_view order_id) {
  const Json& data = data_of(open_orders);
  if (data.is_array()) {
    for (const Json& entry : data) {
      const Json& id = member(entry, "order_id");
      bool match = id.is_string() ? id.get_ref<const std::string&>() == order_id
                                  : (int64_of(id) && std::to_string(*int64_of(id)) == order_id);
      if (!match) continue;
      const Json& instrument = member(entry, "instrument_name");
      if (!instrument.is_string()) break;
      return instrument.get<std::string>();
    }
  }
  return fail(format("Crypto.com cancel_order: order_id {} not found in open orders", order_id));
}

// ---------------- the adapter ----------------

namespace cryptocom {

Result<BrokerPtr> new_key_secret_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 2) return fail("Crypto.com needs an API key and a secret key");
  std::string origin = ctx.url(kCryptocomDefaultUrl);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), origin + std::string(kCryptocomApiPath));
  if (!http) return fail(std::move(http.error()));
  return std::make_shared<CryptocomBroker>(entries[0], entries[1], std::move(*http));
}

}  // namespace cryptocom

namespace {
// Paths built outside the coroutines (GCC 12 mishandles braced temporaries inside co_await).
std::string instrument_path(std::string_view method, const std::string& instrument, std::string_view rest = {}) {
  std::string path = format("{}?instrument_name={}", method, venue::percent_encode(instrument));
  path += rest;
  return path;
}
std::string candle_path(const std::string& instrument, std::string_view timeframe) {
  return instrument_path("public/get-candlestick", instrument,
                         format("&timeframe={}&count=300", venue::percent_encode(timeframe)));
}
Json cancel_params(const std::string& instrument, const std::string& order_id) {
  return Json{{"instrument_name", instrument}, {"order_id", order_id}};
}
}  // namespace

CryptocomBroker::CryptocomBroker(std::string api_key, std::string secret, venue::VenueHttp http)
    : api_key_(std::move(api_key)), secret_(std::move(secret)), http_(std::move(http)) {}

venue::RequestFn CryptocomBroker::public_request(std::string path) const {
  return [this, path = std::move(path)]() -> Result<net::HttpRequest> {
    net::HttpRequest request;
    request.url = format("{}/{}", http_.base_url(), path);
    return request;
  };
}

venue::RequestFn CryptocomBroker::private_request(std::string method, Json params) const {
  return [this, method = std::move(method), params = std::move(params)]() -> Result<net::HttpRequest> {
    // Id and nonce are taken as the request is built, right before it is sent.
    std::uint64_t id = cryptocom_next_request_id();
    return broker::cryptocom_private_request(http_.base_url(), api_key_, secret_, method, params, id,
                                             cryptocom_next_nonce());
  };
}

Task<std::string> CryptocomBroker::public_body(std::string path) const {
  auto request = public_request(std::move(path));
  co_return co_await http_.body(kCryptocom, std::move(request));
}

Task<Json> CryptocomBroker::cryptocom_private_request(std::string method, Json params, LastLook look) const {
  auto request = private_request(std::move(method), std::move(params));
  co_return co_await http_.json(kCryptocom, std::move(request), std::move(look));
}

Task<std::vector<Balance>> CryptocomBroker::fetch_balances() {
  auto request = private_request("private/user-balance", Json::object());
  auto body = co_await http_.body(kCryptocom, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return cryptocom_read_balances(*body);
}

Task<Ticker> CryptocomBroker::fetch_ticker(std::string pair) {
  std::string instrument = cryptocom_instrument_name(pair);
  auto body = co_await public_body(instrument_path("public/get-tickers", instrument));
  if (!body) co_return fail(std::move(body.error()));
  co_return cryptocom_read_ticker(*body, instrument);
}

Task<OrderBook> CryptocomBroker::fetch_order_book(std::string pair) {
  std::string instrument = cryptocom_instrument_name(pair);
  auto request = public_request(instrument_path("public/get-book", instrument, "&depth=10"));
  auto body = co_await http_.body(kCryptocom, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return cryptocom_read_book(*body, instrument);
}

Task<std::vector<Order>> CryptocomBroker::fetch_orders(std::string status) {
  auto query = cryptocom_orders_query(status);
  if (!query) co_return fail(std::move(query.error()));
  auto request = private_request(std::string(query->method), Json::object());
  auto body = co_await http_.body(kCryptocom, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return cryptocom_read_orders(*body, query->status);
}

Task<Json> CryptocomBroker::submit_order(OrderParams params, LastLook look) {
  auto order = cryptocom_order_params(params);
  if (!order) co_return fail(std::move(order.error()));
  auto reply = co_await cryptocom_private_request("private/create-order", std::move(*order), std::move(look));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return Json(member(*reply, "result"));
}

Task<std::monostate> CryptocomBroker::request_cancel(std::string order_id) {
  auto open = co_await cryptocom_private_request("private/get-open-orders", Json::object());
  if (!open) co_return fail(std::move(open.error()));
  auto instrument = cryptocom_cancel_instrument(*open, order_id);
  if (!instrument) co_return fail(std::move(instrument.error()));
  auto cancelled = co_await cryptocom_private_request("private/cancel-order", cancel_params(*instrument, order_id));
  if (!cancelled) co_return fail(std::move(cancelled.error()));
  co_return std::monostate{};
}

Task<std::vector<Candle>> CryptocomBroker::fetch_candles(std::string pair, std::string timeframe) {
  std::string instrument = cryptocom_instrument_name(pair);
  auto body = co_await public_body(candle_path(instrument, cryptocom_timeframe(timeframe)));
  if (!body) co_return fail(std::move(body.error()));
  co_return cryptocom_read_candles(*body);
}

Task<std::optional<FundingRate>> CryptocomBroker::fetch_funding_rate(std::string pair) {
  std::string instrument = cryptocom_instrument_name(pair);
  if (instrument.find("-PERP") == std::string::npos) co_return std::optional<FundingRate>();
  auto body = co_await public_body(
      instrument_path("public/get-valuations", instrument, "&valuation_type=funding_rate&count=1"));
  if (!body) co_return fail(std::move(body.error()));
  co_return cryptocom_read_funding(*body, instrument);
}

Task<std::vector<Position>> CryptocomBroker::fetch_positions() {
  auto request = private_request("private/get-positions", Json::object());
  auto body = co_await http_.body(kCryptocom, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  auto positions = cryptocom_read_positions(*body);
  if (!positions || positions->empty()) co_return positions;
  // Without the account's margin the positions still stand; margin and leverage stay absent.
  auto balance = co_await cryptocom_private_request("private/user-balance", Json::object());
  if (balance) cryptocom_share_margin(*positions, *balance);
  co_return positions;
}

Task<Json> CryptocomBroker::close_position(Position position, LastLook look) {
  auto params = cryptocom_close_params(position);
  if (!params) co_return fail(std::move(params.error()));
  auto reply = co_await cryptocom_private_request("private/create-order", std::move(*params), std::move(look));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return Json(member(*reply, "result"));
}

Task<std::vector<Instrument>> CryptocomBroker::fetch_instruments() {
  auto body = co_await public_body("public/get-instruments");
  if (!body) co_return fail(std::move(body.error()));
  co_return cryptocom_read_instruments(*body);
}

}  // namespace crest::broker
