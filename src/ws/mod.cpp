#include "ws/mod.h"

#include "broker/text_case.h"
#include "ws/coinbase.h"
#include "ws/cryptocom.h"
#include "ws/kraken.h"
#include "ws/okx.h"
#include "ws/sfox.h"

namespace crest::ws {

using broker::Platform;

void RegistryFeed::subscribe(const app::AppHandle& app, std::vector<std::string> pairs) {
  auto keys = keys_(pairs);
  registry_.subscribe(app, keys);
}

void RegistryFeed::unsubscribe(const app::AppHandle&, std::vector<std::string> pairs) {
  auto keys = keys_(pairs);
  registry_.unsubscribe(keys);
}

std::vector<std::string> upper_keys(const std::vector<std::string>& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) out.push_back(broker::unicode_upper(p));
  return out;
}

std::unique_ptr<MarketFeed> feed_for_venue(Platform venue) {
  switch (venue) {
    case Platform::SfoxStaging: return sfox_feed("staging");
    case Platform::SfoxProd: return sfox_feed("production");
    case Platform::Coinbase: return coinbase_feed();
    case Platform::Kraken: return kraken_feed();
    case Platform::Cryptocom: return cryptocom_feed();
    case Platform::Okx: return okx_feed();
    default: return nullptr;
  }
}

void reset_feed_registries() {
  okx_registry().reset();
  kraken_registry().reset();
  coinbase_registry().reset();
  cryptocom_registry().reset();
  sfox_registry("staging").reset();
  sfox_registry("production").reset();
}

}  // namespace crest::ws
