#pragma once
// JSON forms of the market records: fields in declared order, absent optional fields left out (the four
// spread fields of OrderBook are written as null instead), non-finite numbers as null, candles as arrays.
// Write with json::to_compact(record or list), json::to_ojson(...) for a record embedded in an ordered
// document, json::to_json(...) for a value with sorted keys (tool results).
#include "broker/records.h"
#include "json/codec.h"

namespace crest::json {

template <>
struct Record<broker::Balance> {
  using T = broker::Balance;
  static constexpr std::string_view name = "Balance";
  static inline const auto fields = std::tuple{
      required("currency", &T::currency),
      required("balance", &T::balance),
      required("available", &T::available),
      optional("platform", &T::platform),
  };
};

template <>
struct Record<broker::Ticker> {
  using T = broker::Ticker;
  static constexpr std::string_view name = "Ticker";
  static inline const auto fields = std::tuple{
      required("pair", &T::pair), required("ask", &T::ask),   required("bid", &T::bid),
      required("last", &T::last), optional("high", &T::high), optional("low", &T::low),
      optional("volume", &T::volume),
  };
};

template <>
struct Record<broker::BookLevel> {
  using T = broker::BookLevel;
  static constexpr std::string_view name = "BookLevel";
  static inline const auto fields = std::tuple{
      required("price", &T::price),
      required("quantity", &T::quantity),
      optional("exchange", &T::exchange),
  };
};

template <>
struct Record<broker::OrderBook> {
  using T = broker::OrderBook;
  static constexpr std::string_view name = "OrderBook";
  static inline const auto fields = std::tuple{
      required("pair", &T::pair),
      optional("best_bid", &T::best_bid).write_null(),
      optional("best_ask", &T::best_ask).write_null(),
      optional("spread", &T::spread).write_null(),
      optional("spread_pct", &T::spread_pct).write_null(),
      required("bids", &T::bids),
      required("asks", &T::asks),
      required("total_bid_qty", &T::total_bid_qty),
      required("total_ask_qty", &T::total_ask_qty),
      optional("last_updated", &T::last_updated),
  };
};

template <>
struct Record<broker::Order> {
  using T = broker::Order;
  static constexpr std::string_view name = "Order";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      optional("order_id", &T::order_id),
      required("status", &T::status),
      required("side", &T::side),
      required("currency_pair", &T::currency_pair),
      required("quantity", &T::quantity),
      required("price", &T::price),
      required("amount", &T::amount),
      required("fees", &T::fees),
      required("net_amount", &T::net_amount),
      required("created_at", &T::created_at),
      optional("filled", &T::filled),
      optional("platform", &T::platform),
  };
};

template <>
struct Record<broker::Position> {
  using T = broker::Position;
  static constexpr std::string_view name = "Position";
  static inline const auto fields = std::tuple{
      required("pair", &T::pair),
      required("side", &T::side),
      required("size", &T::size),
      optional("entry", &T::entry),
      optional("mark", &T::mark),
      optional("pnl_usd", &T::pnl_usd),
      optional("margin_usd", &T::margin_usd),
      optional("leverage", &T::leverage),
      optional("notional_usd", &T::notional_usd),
      optional("platform", &T::platform),
  };
};

template <>
struct Record<broker::Instrument> {
  using T = broker::Instrument;
  static constexpr std::string_view name = "Instrument";
  static inline const auto fields = std::tuple{
      required("symbol", &T::symbol), required("base", &T::base),         required("quote", &T::quote),
      required("kind", &T::kind),     optional("platform", &T::platform),
  };
};

template <>
struct Record<broker::FundingRate> {
  using T = broker::FundingRate;
  static constexpr std::string_view name = "FundingRate";
  static inline const auto fields = std::tuple{
      required("pair", &T::pair),
      required("rate", &T::rate),
      optional("next_funding_time", &T::next_funding_time),
  };
};

template <>
struct Record<broker::PredictionMarket> {
  using T = broker::PredictionMarket;
  static constexpr std::string_view name = "PredictionMarket";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      optional("event_ticker", &T::event_ticker),
      required("title", &T::title),
      optional("subtitle", &T::subtitle),
      optional("category", &T::category),
      required("status", &T::status),
      optional("yes_price", &T::yes_price),
      optional("no_price", &T::no_price),
      optional("yes_bid", &T::yes_bid),
      optional("yes_ask", &T::yes_ask),
      optional("no_bid", &T::no_bid),
      optional("no_ask", &T::no_ask),
      optional("volume", &T::volume),
      optional("volume_24h", &T::volume_24h),
      optional("open_interest", &T::open_interest),
      optional("close_time", &T::close_time),
      optional("resolution_criteria", &T::resolution_criteria),
      optional("platform", &T::platform),
  };
};

template <>
struct Record<broker::OrderParams> {
  using T = broker::OrderParams;
  static constexpr std::string_view name = "OrderParams";
  static inline const auto fields = std::tuple{
      required("side", &T::side),
      required("currency_pair", &T::currency_pair),
      required("quantity", &T::quantity),
      defaulted("order_type", &T::order_type, std::string("market")),
      // A positional order must say its price (a number or null): a short array is refused, not read as market.
      optional("price", &T::price).needed_in_array(),
  };
};

template <>
struct Record<broker::MarketFilter> {
  using T = broker::MarketFilter;
  static constexpr std::string_view name = "MarketFilter";
  static inline const auto fields = std::tuple{
      optional("search", &T::search), optional("category", &T::category),
      optional("status", &T::status), optional("event_ticker", &T::event_ticker),
      optional("limit", &T::limit),
  };
};

}  // namespace crest::json
