#include "watcher/budget.h"

#include "broker/text_case.h"
#include "util/format.h"

namespace crest::watcher {

namespace {

const broker::Balance* first_of(const std::vector<broker::Balance>& balances, std::string_view currency) {
  for (const auto& b : balances)
    if (b.currency == currency) return &b;
  return nullptr;
}

boost::asio::awaitable<Result<double>> read_ask(broker::Broker& adapter, const std::string& pair,
                                               std::optional<broker::Ticker>* ticker_read) {
  auto ticker = co_await adapter.fetch_ticker(pair);
  if (!ticker) co_return fail(ticker.error());
  const double ask = ticker->ask;
  if (ticker_read) *ticker_read = std::move(*ticker);
  co_return ask;
}

}  // namespace

std::string strip_usd(std::string_view pair) {
  std::string out;
  out.reserve(pair.size());
  for (std::size_t i = 0; i < pair.size();) {
    if (pair.substr(i, 3) == "usd") {
      i += 3;
      continue;
    }
    out += pair[i++];
  }
  return out;
}

boost::asio::awaitable<Result<double>> resolve_budget_quantity(broker::Broker& adapter, const Action& action,
                                                               std::optional<broker::Ticker>* ticker_read) {
  const std::string mode = action.quantity_mode.value_or("");
  const std::string pair = action.currency_pair.value_or("");
  if (mode == "fixed_usd") {
    if (!action.budget_value) co_return fail("fixed_usd needs budget_value");
    auto ask = co_await read_ask(adapter, pair, ticker_read);
    if (!ask) co_return fail(ask.error());
    co_return *action.budget_value / *ask;
  }
  if (mode == "balance_pct_usd") {
    if (!action.budget_value) co_return fail("balance_pct_usd needs budget_value");
    auto balances = co_await adapter.fetch_balances();
    if (!balances) co_return fail(balances.error());
    const auto* usd = first_of(*balances, "USD");
    if (!usd) co_return fail("no USD balance");
    if (!(usd->available > 0)) co_return fail("no USD balance available");
    double spend = usd->available * (*action.budget_value / 100);
    auto ask = co_await read_ask(adapter, pair, ticker_read);
    if (!ask) co_return fail(ask.error());
    co_return spend / *ask;
  }
  if (mode == "balance_pct_asset") {
    if (!action.budget_value) co_return fail("balance_pct_asset needs budget_value");
    std::string asset = broker::unicode_upper(action.budget_asset ? *action.budget_asset : strip_usd(pair));
    auto balances = co_await adapter.fetch_balances();
    if (!balances) co_return fail(balances.error());
    const auto* held = first_of(*balances, asset);
    if (!held) co_return fail(util::format("no {} balance", asset));
    if (!(held->available > 0)) co_return fail(util::format("no {} balance available", asset));
    co_return held->available * (*action.budget_value / 100);
  }
  co_return fail(util::format("unknown quantity_mode: {}", mode));
}

}  // namespace crest::watcher
