// test_exchange_connection: builds one venue's adapter from its stored entries (never through the
// factory's enabled-venue and sign-in rules) and reports a fixed series of live calls, one line each.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/credentials.h"
#include "broker/factory.h"
#include "commands/accounts.h"
#include "json/number_text.h"
#include "util/format.h"

namespace crest::commands {

namespace {

using broker::Platform;

enum class Series { Generic, Cryptocom, Okx, Kalshi };

struct Entry {
  std::string_view name;
  std::string_view missing;  // the failure text; empty for an environment entry ("demo" when absent)
};

struct TestVenue {
  std::string_view id;
  Platform platform;
  std::vector<Entry> entries;
  Series series;
  std::string_view symbol;  // generic series
};

const std::array<TestVenue, 8>& test_venues() {
  static const std::array<TestVenue, 8> venues = {{
      {"okx", Platform::Okx,
       {{"okx_api_key", "OKX API key not set"}, {"okx_secret_key", "OKX secret key not set"},
        {"okx_passphrase", "OKX passphrase not set"}, {"okx_environment", ""}},
       Series::Okx, ""},
      {"binance", Platform::Binance,
       {{"binance_api_key", "Binance API key not set"}, {"binance_secret_key", "Binance secret key not set"}},
       Series::Generic, "BTCUSDT"},
      {"bitget", Platform::Bitget,
       {{"bitget_api_key", "Bitget API key not set"}, {"bitget_secret_key", "Bitget secret key not set"},
        {"bitget_passphrase", "Bitget passphrase not set"}},
       Series::Generic, "BTCUSDT"},
      {"coinbase", Platform::Coinbase,
       {{"coinbase_api_key", "Coinbase API key name not set"},
        {"coinbase_private_key", "Coinbase private key (PEM) not set"}},
       Series::Generic, "BTC-USD"},
      {"bitfinex", Platform::Bitfinex,
       {{"bitfinex_api_key", "Bitfinex API key not set"}, {"bitfinex_secret_key", "Bitfinex secret key not set"}},
       Series::Generic, "tBTCUSD"},
      {"bitstamp", Platform::Bitstamp,
       {{"bitstamp_api_key", "Bitstamp API key not set"}, {"bitstamp_secret_key", "Bitstamp secret key not set"}},
       Series::Generic, "btcusd"},
      {"cryptocom", Platform::Cryptocom,
       {{"cryptocom_api_key", "Crypto.com API key not set"},
        {"cryptocom_secret_key", "Crypto.com secret key not set"}},
       Series::Cryptocom, ""},
      {"kalshi", Platform::Kalshi,
       {{"kalshi_api_key_id", "Kalshi API key ID not set"},
        {"kalshi_private_key_pem", "Kalshi private key (PEM) not set"}, {"kalshi_environment", ""}},
       Series::Kalshi, ""},
  }};
  return venues;
}

template <class T>
std::string line(const Result<T>& r, std::string_view label, std::string ok_text) {
  if (!r) return util::format("✗ {}: {}", label, r.error());
  return "✓ " + ok_text;
}

boost::asio::awaitable<void> balances(broker::Broker& b, std::vector<std::string>& out, std::string_view label) {
  auto r = co_await b.fetch_balances();
  out.push_back(line(r, label, r ? util::format("{}: {} entries", label, r->size()) : ""));
}

boost::asio::awaitable<void> ticker(broker::Broker& b, std::vector<std::string>& out, const std::string& symbol) {
  auto r = co_await b.fetch_ticker(symbol);
  out.push_back(line(r, "ticker",
                     r ? util::format("ticker {}: last={} bid={} ask={}", symbol, json::number_text(r->last),
                                      json::number_text(r->bid), json::number_text(r->ask))
                       : ""));
}

// with_spread: the OKX form, which adds the book's spread with two decimals.
boost::asio::awaitable<void> order_book(broker::Broker& b, std::vector<std::string>& out, const std::string& symbol,
                                        bool with_spread) {
  auto r = co_await b.fetch_order_book(symbol);
  std::string text;
  if (r) {
    text = util::format("orderbook {}: {} bids, {} asks", symbol, r->bids.size(), r->asks.size());
    if (with_spread) text += ", spread=" + (r->spread ? json::fixed_text(*r->spread, 2) : std::string("(none)"));
  }
  out.push_back(line(r, "orderbook", std::move(text)));
}

boost::asio::awaitable<void> open_orders(broker::Broker& b, std::vector<std::string>& out) {
  auto r = co_await b.fetch_orders("open");
  out.push_back(line(r, "open orders", r ? util::format("open orders: {}", r->size()) : ""));
}

// Places a one-dollar limit buy on OKX demo and cancels it, to prove that orders can be written.
boost::asio::awaitable<void> okx_write_probe(broker::Broker& b, std::vector<std::string>& out) {
  broker::OrderParams order{.side = "buy", .currency_pair = "BTC-USDT", .quantity = 0.001, .order_type = "limit",
                            .price = 1.0};
  broker::LastLook none;  // the probe is the check's own order, not the user's: no switch holds it back
  auto placed = co_await b.submit_order(std::move(order), std::move(none));
  if (!placed) {
    out.push_back(util::format("✗ place: {}", placed.error()));
    co_return;
  }
  std::string id;
  if (placed->is_object()) {
    auto it = placed->find("ordId");
    if (it != placed->end() && it->is_string()) id = it->get<std::string>();
  }
  out.push_back(util::format("✓ place limit BTC-USDT @ $1: ordId={}", id));
  if (id.empty()) co_return;
  auto cancelled = co_await b.request_cancel(id);
  out.push_back(line(cancelled, "cancel", "cancel: ok"));
}

// Balances, ticker, book and open orders: the generic series, which the Crypto.com and OKX series extend.
boost::asio::awaitable<void> generic_series(broker::Broker& b, std::vector<std::string>& out,
                                            const std::string& symbol, bool book_spread = false) {
  co_await balances(b, out, "balances");
  co_await ticker(b, out, symbol);
  co_await order_book(b, out, symbol, book_spread);
  co_await open_orders(b, out);
}

boost::asio::awaitable<void> cryptocom_series(broker::Broker& b, std::vector<std::string>& out) {
  co_await generic_series(b, out, "BTC_USDT");
  auto rate = co_await b.fetch_funding_rate("BTCUSD-PERP");
  if (!rate) out.push_back(util::format("✗ funding: {}", rate.error()));
  else if (!*rate) out.push_back("✓ funding BTCUSD-PERP: (none)");
  else out.push_back(util::format("✓ funding BTCUSD-PERP: {:.4}%", (*rate)->rate * 100));
}

boost::asio::awaitable<void> okx_series(broker::Broker& b, std::vector<std::string>& out,
                                        const std::string& environment) {
  out.push_back(util::format("env: {}", environment));
  co_await generic_series(b, out, "BTC-USDT", true);
  if (environment == "demo") co_await okx_write_probe(b, out);
  else out.push_back("(write path skipped — production)");
}

boost::asio::awaitable<void> kalshi_series(broker::Broker& b, std::vector<std::string>& out,
                                           const std::string& environment) {
  out.push_back(util::format("env: {}", environment));
  co_await balances(b, out, "balance");
  broker::MarketFilter filter;
  filter.status = "open";
  filter.limit = 5;
  auto markets = co_await b.fetch_prediction_markets(std::move(filter));
  out.push_back(line(markets, "markets", markets ? util::format("markets: {} fetched", markets->size()) : ""));
  co_await open_orders(b, out);
}

boost::asio::awaitable<void> run_series(broker::Broker& b, const TestVenue& v, const std::string& environment,
                                        std::vector<std::string>& out) {
  switch (v.series) {
    case Series::Generic: co_await generic_series(b, out, std::string(v.symbol)); break;
    case Series::Cryptocom: co_await cryptocom_series(b, out); break;
    case Series::Okx: co_await okx_series(b, out, environment); break;
    case Series::Kalshi: co_await kalshi_series(b, out, environment); break;
  }
}

}  // namespace

boost::asio::awaitable<app::Reply> test_exchange_connection(app::AppHandle app, Json args) {
  const std::string platform = app::arg_string(args, "platform");
  const TestVenue* venue = nullptr;
  for (const auto& v : test_venues())
    if (v.id == platform) venue = &v;
  if (!venue) co_return fail(util::format("test not implemented for: {}", platform));

  // Every entry is read before anything leaves the machine.
  std::vector<std::string> entries;
  std::string environment;
  for (const auto& e : venue->entries) {
    auto value = app::keychain_get(e.name);
    if (!value) co_return fail(std::move(value.error()));
    if (e.missing.empty()) {
      environment = value->value_or("demo");
      entries.push_back(environment);
    } else if (!*value) {
      co_return fail(std::string(e.missing));
    } else {
      entries.push_back(std::move(**value));
    }
  }

  auto adapter = broker::construct_adapter(venue->platform, std::move(entries), app->endpoints());
  if (!adapter) co_return fail(std::move(adapter.error()));
  const broker::BrokerPtr broker = std::move(*adapter);
  std::vector<std::string> lines;
  co_await run_series(*broker, *venue, environment, lines);

  std::string report;
  for (const auto& l : lines) {
    if (!report.empty()) report += '\n';
    report += l;
  }
  co_return app::reply_json(Json(report));
}

}  // namespace crest::commands
