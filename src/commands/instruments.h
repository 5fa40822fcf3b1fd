#pragma once
// Tradable instruments per venue, kept for an hour in one process-wide cache.
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"
#include "broker/platform.h"
#include "broker/records.h"

namespace crest::commands {

inline constexpr std::int64_t kInstrumentCacheFreshMs = 3'599'999;  // an entry this old still answers

// The venue's list from the cache while fresh, else from the venue (a failure leaves the cache alone).
boost::asio::awaitable<Result<std::vector<broker::Instrument>>> fetch_instruments_cached(app::AppHandle app,
                                                                                         broker::Platform venue);
void reset_instrument_cache();  // tests

boost::asio::awaitable<app::Reply> list_instruments(app::AppHandle app, Json args);
boost::asio::awaitable<app::Reply> aggregated_instruments(app::AppHandle app, Json args);

}  // namespace crest::commands
