#include "support/okx_loopback.h"

#include "broker/factory.h"
#include "broker/okx.h"
#include "json/number_text.h"
#include "support/test_ca.h"

namespace crest::test {

namespace {

const net::Endpoints* g_endpoints = nullptr;

Result<broker::BrokerPtr> loopback_okx(const std::vector<std::string>& entries, const broker::VenueContext& ctx) {
  return broker::new_okx_broker(entries, broker::VenueContext{*g_endpoints, ctx.platform});
}

Reply okx_data(Json data) { return Reply::json(200, Json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}.dump()); }

}  // namespace

OkxLoopback::OkxLoopback() {
  endpoints_.urls["okx"] = server_.base_url();
  endpoints_.extra_ca_pem = TestCa::get().ca_pem();
  g_endpoints = &endpoints_;
  broker::override_venue_constructors(broker::Platform::Okx, loopback_okx, loopback_okx);
  server_.fallback([this](const Request& r) { return answer(r); });
}

OkxLoopback::~OkxLoopback() {
  server_.stop();
  broker::override_venue_constructors(broker::Platform::Okx, nullptr);
  g_endpoints = nullptr;
}

void OkxLoopback::ticker(const std::string& inst_id, double ask, double bid, double last) {
  std::lock_guard lock(mu_);
  tickers_[inst_id] = Json{{"instId", inst_id},
                           {"askPx", json::number_text(ask)},
                           {"bidPx", json::number_text(bid)},
                           {"last", json::number_text(last)}};
}

void OkxLoopback::balance(const std::string& currency, double available) {
  std::lock_guard lock(mu_);
  balances_[currency] = available;
}

void OkxLoopback::positions(Json data) {
  std::lock_guard lock(mu_);
  positions_ = std::move(data);
}

std::vector<Json> OkxLoopback::orders() const {
  std::lock_guard lock(mu_);
  return orders_;
}

std::vector<Json> OkxLoopback::closes() const {
  std::lock_guard lock(mu_);
  return closes_;
}

Reply OkxLoopback::answer(const Request& r) {
  const bool read = r.method == "GET" && (r.path == "/api/v5/market/ticker" || r.path == "/api/v5/market/books" ||
                                          r.path == "/api/v5/account/balance" || r.path == "/api/v5/account/positions");
  if (read && during_read) during_read(r);
  std::lock_guard lock(mu_);
  if (r.path == "/api/v5/market/ticker") {
    auto it = tickers_.find(r.query_param("instId").value_or(""));
    if (it == tickers_.end()) return Reply::json(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})");
    return okx_data(Json::array({it->second}));
  }
  if (r.path == "/api/v5/market/books") {
    // One level each side, at the ticker's ask and bid.
    auto it = tickers_.find(r.query_param("instId").value_or(""));
    if (it == tickers_.end()) return Reply::json(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})");
    return okx_data(Json::array({Json{{"asks", Json::array({Json::array({it->second["askPx"], "1", "0", "1"})})},
                                      {"bids", Json::array({Json::array({it->second["bidPx"], "1", "0", "1"})})},
                                      {"ts", "0"}}}));
  }
  if (r.path == "/api/v5/account/balance") {
    Json details = Json::array();
    for (const auto& [ccy, available] : balances_)
      details.push_back({{"ccy", ccy}, {"eq", json::number_text(available)}, {"availBal", json::number_text(available)}});
    return okx_data(Json::array({Json{{"details", details}}}));
  }
  if (r.path == "/api/v5/account/positions") return okx_data(positions_);
  if (r.path == "/api/v5/trade/order" && r.method == "POST") {
    orders_.push_back(Json::parse(r.body));
    return okx_data(Json::array({Json{{"ordId", "O" + std::to_string(orders_.size())}, {"sCode", "0"}}}));
  }
  if (r.path == "/api/v5/trade/close-position") {
    closes_.push_back(Json::parse(r.body));
    return okx_data(Json::array({Json{{"instId", closes_.back().value("instId", "")}, {"posSide", "net"}}}));
  }
  if (r.path == "/api/v5/trade/orders-pending") return okx_data(Json::array());
  if (r.path == "/api/v5/trade/orders-history") {
    // Every placed order has filled at its price or, for a market order, at 1.
    Json list = Json::array();
    for (std::size_t i = 0; i < orders_.size(); ++i) {
      const auto& o = orders_[i];
      list.push_back({{"ordId", "O" + std::to_string(i + 1)}, {"state", "filled"}, {"sz", o.value("sz", "0")},
                      {"accFillSz", o.value("sz", "0")}, {"avgPx", o.value("px", "1")}, {"instId", o.value("instId", "")}});
    }
    return okx_data(std::move(list));
  }
  return Reply::json(404, R"({"code":"404","msg":"no route"})");
}

}  // namespace crest::test
