// Reads gathered over every enabled venue, one venue at a time; a venue that fails is left out.
#include <map>
#include <string>
#include <vector>

#include "app/settings.h"
#include "broker/factory.h"
#include "broker/platform.h"
#include "broker/records_json.h"
#include "commands/broker.h"
#include "json/codec.h"
#include "trading/perp_roi.h"

namespace crest::commands {

namespace asio = boost::asio;

namespace {

// Venues in identifier order; each adapter is built, asked and released before the next is built.
template <class T, class Op>
asio::awaitable<std::vector<T>> collect(const app::AppHandle& app, Op op) {
  std::vector<T> out;
  for (auto venue : broker::enabled_platforms(app::load_settings(app))) {
    auto adapter = broker::build_adapter(app, venue);
    if (!adapter) continue;
    auto r = co_await op(**adapter);
    adapter->reset();
    if (!r) continue;
    for (auto& rec : *r) {
      rec.platform = std::string(broker::platform_name(venue));
      out.push_back(std::move(rec));
    }
  }
  co_return out;
}

// Keyed reads: only venues named in `pairs` are asked; `op` gives none when nothing is to be stored.
template <class V, class Op>
asio::awaitable<std::map<std::string, V>> collect_keyed(const app::AppHandle& app, const Json& pairs, Op op) {
  std::map<std::string, V> out;
  for (auto venue : broker::enabled_platforms(app::load_settings(app))) {
    const std::string id(broker::platform_name(venue));
    auto it = pairs.find(id);
    if (it == pairs.end()) continue;
    auto adapter = broker::build_adapter(app, venue);
    if (!adapter) continue;
    std::string symbol = it->get<std::string>();
    std::optional<V> value = co_await op(**adapter, std::move(symbol));
    adapter->reset();
    if (value) out.emplace(id, std::move(*value));
  }
  co_return out;
}

}  // namespace

asio::awaitable<std::vector<broker::Balance>> collect_all_balances(app::AppHandle app) {
  auto op = [](broker::Broker& b) { return b.fetch_balances(); };
  co_return co_await collect<broker::Balance>(app, op);
}

asio::awaitable<std::vector<broker::Position>> collect_all_positions(app::AppHandle app) {
  auto op = [](broker::Broker& b) { return b.fetch_positions(); };
  co_return co_await collect<broker::Position>(app, op);
}

asio::awaitable<std::vector<broker::Order>> collect_all_orders(app::AppHandle app, std::string status) {
  auto op = [&status](broker::Broker& b) { return b.fetch_orders(status); };
  co_return co_await collect<broker::Order>(app, op);
}

Cmd aggregated_balances(app::AppHandle app, Json) { co_return json::to_compact(co_await collect_all_balances(app)); }

Cmd aggregated_positions(app::AppHandle app, Json) { co_return json::to_compact(co_await collect_all_positions(app)); }

Cmd aggregated_orders(app::AppHandle app, Json args) {
  auto status = app::arg_string(args, "status");
  co_return json::to_compact(co_await collect_all_orders(app, std::move(status)));
}

Cmd aggregated_ticker(app::AppHandle app, Json args) {
  auto op = [](broker::Broker& b, std::string symbol) -> asio::awaitable<std::optional<broker::Ticker>> {
    auto r = co_await b.fetch_ticker(std::move(symbol));
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  };
  co_return json::to_compact(co_await collect_keyed<broker::Ticker>(app, args.at("pairs"), op));
}

Cmd aggregated_funding_rates(app::AppHandle app, Json args) {
  auto op = [](broker::Broker& b, std::string symbol) -> asio::awaitable<std::optional<broker::FundingRate>> {
    auto r = co_await b.fetch_funding_rate(std::move(symbol));
    if (!r || !*r) co_return std::nullopt;
    co_return std::move(**r);
  };
  co_return json::to_compact(co_await collect_keyed<broker::FundingRate>(app, args.at("pairs"), op));
}

Cmd aggregated_ohlcv(app::AppHandle app, Json args) {
  auto timeframe = app::arg_string(args, "timeframe");
  auto op = [&timeframe](broker::Broker& b,
                         std::string symbol) -> asio::awaitable<std::optional<std::vector<broker::Candle>>> {
    auto r = co_await b.fetch_candles(std::move(symbol), timeframe);
    if (!r || r->empty()) co_return std::nullopt;
    co_return std::move(*r);
  };
  co_return json::to_compact(co_await collect_keyed<std::vector<broker::Candle>>(app, args.at("pairs"), op));
}

Cmd perp_roi_snapshot(app::AppHandle app, Json) {
  auto positions = co_await collect_all_positions(app);
  auto r = trading::compute_perp_roi(positions);
  if (!r) co_return fail(json::dump_compact(trading::perp_roi_failure_to_json(r.error())));
  co_return json::dump_compact(trading::perp_roi_to_json(*r));
}

}  // namespace crest::commands
