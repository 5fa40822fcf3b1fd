#include "portfolio/snapshot.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <set>

#include "app/settings.h"
#include "broker/retry.h"
#include "broker/text_case.h"
#include "portfolio/executor.h"
#include "portfolio/planner.h"
#include "portfolio/tasks.h"
#include "portfolio/time_text.h"
#include "trading/asset_class.h"
#include "trading/frame.h"
#include "util/format.h"

namespace crest::portfolio {

namespace {

AccountPlan error_plan(broker::Platform venue, std::string_view why) {
  AccountPlan p;
  p.platform = std::string(broker::platform_name(venue));
  p.error = util::format("Couldn't read account: {}", why);
  return p;
}

// last, else the mid when both sides are quoted, else the larger side.
double ticker_price(const broker::Ticker& t) {
  if (t.last > 0) return t.last;
  if (t.bid > 0 && t.ask > 0) return (t.ask + t.bid) * 0.5;
  if (std::isnan(t.ask)) return t.bid;
  if (std::isnan(t.bid)) return t.ask;
  return std::max(t.ask, t.bid);
}

struct PriceWork {
  broker::BrokerPtr adapter;
  std::vector<std::string> symbols;
  std::vector<std::optional<double>> prices;
  std::atomic<std::size_t> next{0};
};

// One of the permits: takes the next symbol until none is left.
boost::asio::awaitable<bool> price_worker(std::shared_ptr<PriceWork> work) {
  for (std::size_t i = work->next++; i < work->symbols.size(); i = work->next++) {
    auto t = co_await broker::ticker_with_retry(work->adapter, usd_pair(work->symbols[i]));
    if (t) work->prices[i] = ticker_price(*t);
  }
  co_return true;
}

}  // namespace

boost::asio::awaitable<AccountPlan> snapshot_account(app::AppHandle app, AllocationTemplate tpl,
                                                     broker::Platform venue) {
  auto adapter = trading::adapter_for_platform(app, venue);
  if (!adapter) co_return error_plan(venue, adapter.error());
  auto balances = co_await (*adapter)->fetch_balances();
  if (!balances) co_return error_plan(venue, balances.error());

  HoldingsSnapshot snap;
  snap.platform = std::string(broker::platform_name(venue));
  bool holds_crypto = false;
  auto work = std::make_shared<PriceWork>();
  work->adapter = *adapter;
  std::set<std::string> wanted;
  auto want = [&](std::string sym) {
    if (!trading::is_cash_like(sym) && wanted.insert(sym).second) work->symbols.push_back(std::move(sym));
  };
  for (const auto& b : *balances) {
    if (!(b.balance > 0)) continue;
    std::string sym = broker::unicode_upper(b.currency);
    if (!trading::is_cash_like(sym)) holds_crypto = true;
    want(sym);
    snap.holdings.emplace_back(std::move(sym), b.balance);
  }
  for (const auto& a : tpl.assets) want(broker::unicode_upper(a.symbol));

  work->prices.resize(work->symbols.size());
  std::vector<Joinable<bool>> permits;
  const auto ex = co_await boost::asio::this_coro::executor;
  for (std::size_t i = 0; i < std::min(kPricePermits, work->symbols.size()); ++i)
    permits.emplace_back(ex, price_worker(work));
  for (auto& p : permits) (void)co_await p.join();
  for (std::size_t i = 0; i < work->symbols.size(); ++i)
    if (work->prices[i] && *work->prices[i] > 0) snap.prices[work->symbols[i]] = *work->prices[i];
  snap.snapshot_at = now_rfc3339();

  AccountPlan plan = plan_rebalance(tpl, snap, estimated_fee_rate(snap.platform));
  if (holds_crypto && plan.portfolio_value_usd <= 0)
    plan.error = "Could not fetch live prices for this account's holdings.";
  co_return plan;
}

std::vector<broker::Platform> rebalance_venues(const app::AppHandle& app) {
  std::vector<broker::Platform> out;
  for (auto p : broker::enabled_platforms(app::load_settings(app)))
    if (p != broker::Platform::Kalshi) out.push_back(p);
  return out;
}

boost::asio::awaitable<Result<std::vector<AccountPlan>>> compute_rebalance_plan(
    app::AppHandle app, std::string template_id, std::optional<std::vector<std::string>> platforms) {
  std::optional<AllocationTemplate> tpl;
  for (auto& t : load_templates(app))
    if (t.id == template_id) {
      tpl = std::move(t);
      break;
    }
  if (!tpl) co_return fail("Template not found.");
  std::vector<broker::Platform> accounts;
  if (platforms && !platforms->empty()) {
    for (const auto& text : *platforms)
      if (auto p = broker::parse_platform(text)) accounts.push_back(*p);
  } else {
    accounts = rebalance_venues(app);
  }
  if (accounts.empty()) co_return fail("No eligible exchange accounts connected.");

  std::vector<Joinable<AccountPlan>> tasks;
  tasks.reserve(accounts.size());
  for (auto venue : accounts) tasks.emplace_back(app->executor(), snapshot_account(app, *tpl, venue));
  std::vector<AccountPlan> plans;
  for (auto& t : tasks)
    if (auto plan = co_await t.join()) plans.push_back(std::move(*plan));
  std::stable_sort(plans.begin(), plans.end(), [](const AccountPlan& a, const AccountPlan& b) {
    if (a.error.has_value() != b.error.has_value()) return !a.error.has_value();
    return std::strong_order(a.portfolio_value_usd, b.portfolio_value_usd) > 0;
  });
  co_return plans;
}

}  // namespace crest::portfolio
