#include "commands/instruments.h"

#include <map>
#include <mutex>

#include "app/settings.h"
#include "broker/factory.h"
#include "broker/records_json.h"
#include "json/codec.h"
#include "trading/frame.h"
#include "util/clock.h"

namespace crest::commands {

namespace {

struct Entry {
  std::int64_t fetched_ms = 0;
  std::vector<broker::Instrument> list;
};

std::mutex g_mu;
std::map<broker::Platform, Entry>& cache() {
  static std::map<broker::Platform, Entry> m;
  return m;
}

}  // namespace

void reset_instrument_cache() {
  std::lock_guard lock(g_mu);
  cache().clear();
}

boost::asio::awaitable<Result<std::vector<broker::Instrument>>> fetch_instruments_cached(app::AppHandle app,
                                                                                         broker::Platform venue) {
  {
    std::lock_guard lock(g_mu);
    auto it = cache().find(venue);
    // Signed difference: an entry stamped ahead of the clock counts as fresh.
    if (it != cache().end() && util::now_ms() - it->second.fetched_ms <= kInstrumentCacheFreshMs)
      co_return it->second.list;
  }
  auto adapter = broker::build_adapter(app, venue);
  if (!adapter) co_return fail(std::move(adapter.error()));
  auto r = co_await (*adapter)->fetch_instruments();
  adapter->reset();
  if (!r) co_return fail(std::move(r.error()));
  for (auto& i : *r) i.platform = std::string(broker::platform_name(venue));
  {
    std::lock_guard lock(g_mu);
    cache().insert_or_assign(venue, Entry{util::now_ms(), *r});
  }
  co_return std::move(*r);
}

boost::asio::awaitable<app::Reply> list_instruments(app::AppHandle app, Json args) {
  const auto text = app::arg_string(args, "platform");
  auto venue = broker::parse_platform(text);
  if (!venue) co_return fail(trading::unknown_platform_text(text));
  auto r = co_await fetch_instruments_cached(app, *venue);
  if (!r) co_return fail(std::move(r.error()));
  co_return json::to_compact(*r);
}

boost::asio::awaitable<app::Reply> aggregated_instruments(app::AppHandle app, Json) {
  std::vector<broker::Instrument> out;
  for (auto venue : broker::enabled_platforms(app::load_settings(app))) {
    auto r = co_await fetch_instruments_cached(app, venue);
    if (!r) continue;
    out.insert(out.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  }
  co_return json::to_compact(out);
}

}  // namespace crest::commands
