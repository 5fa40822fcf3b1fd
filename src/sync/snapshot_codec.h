#pragma once
// Field tables of the sync document: one table per record drives both written forms (declaration order for
// the bridge, sorted keys for the cloud upload).
#include "json/codec.h"
#include "sync/mod.h"
#include "watcher/rules_codec.h"

namespace crest::json {

template <>
struct Record<sync::PairQuote> {
  using T = sync::PairQuote;
  static constexpr std::string_view name = "PairQuote";
  static inline const auto fields = std::tuple{
      required("bid", &T::bid),
      required("ask", &T::ask),
      required("ts", &T::ts),
  };
};

template <>
struct Record<sync::PositionSummary> {
  using T = sync::PositionSummary;
  static constexpr std::string_view name = "PositionSummary";
  static inline const auto fields = std::tuple{
      required("pair", &T::pair),
      required("side", &T::side),
      required("size", &T::size),
      optional("entry", &T::entry).write_null(),
      optional("pnl_usd", &T::pnl_usd).write_null(),
  };
};

template <>
struct Record<sync::LpSnapshot> {
  using T = sync::LpSnapshot;
  static constexpr std::string_view name = "LpSnapshot";
  static inline const auto fields = std::tuple{
      required("balances", &T::balances),
      required("positions", &T::positions),
  };
};

template <>
struct Record<sync::AccountSnapshot> {
  using T = sync::AccountSnapshot;
  static constexpr std::string_view name = "AccountSnapshot";
  static inline const auto fields = std::tuple{
      required("snapshot_at", &T::snapshot_at),
      required("lps", &T::lps),
  };
};

// One object: the time stamp "quotes_at" first (or in its sorted place among the pair keys), then
// pair -> venue -> quote.
template <>
struct Codec<sync::MarketQuotes> {
  using T = sync::MarketQuotes;
  using Venues = std::map<std::string, sync::PairQuote>;
  static constexpr std::string_view kStamp = "quotes_at";
  static std::string expected() { return "struct MarketQuotes"; }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    bool stamped = false;
    auto stamp = [&] {
      w.key(kStamp);
      w.string(v.quotes_at);
      stamped = true;
    };
    if (!w.sorted_keys()) stamp();
    for (const auto& [pair, venues] : v.pairs) {
      if (!stamped && pair > kStamp) stamp();
      if (w.sorted_keys() && pair == kStamp) continue;  // the time stamp holds this key
      w.key(pair);
      Codec<Venues>::write(w, venues);
    }
    if (!stamped) stamp();
    w.end_object();
  }
  template <JsonValue J>
  static J to_value(const T& v) {
    J o = J::object();
    o[std::string(kStamp)] = v.quotes_at;
    for (const auto& [pair, venues] : v.pairs)
      if (pair != kStamp) o[pair] = Codec<Venues>::template to_value<J>(venues);
    return o;
  }

  template <JsonValue J>
  static Status read(const J& v, T& out) {
    if (!v.is_object()) return fail(invalid_type(describe(v), expected()));
    bool stamped = false;
    out.pairs.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      Status st = it.key() == kStamp ? Codec<std::string>::read(*it, out.quotes_at)
                                     : Codec<Venues>::read(*it, out.pairs[it.key()]);
      if (!st) return st;
      stamped = stamped || it.key() == kStamp;
    }
    if (!stamped) return fail(util::format("missing field `{}`", kStamp));
    return {};
  }
  static Status read(TextReader& r, T& out) {
    OJson v;
    if (auto st = r.value(v); !st) return st;
    if (auto st = read(v, out); !st) return fail(r.shape_error(st.error()));
    return {};
  }
};

template <>
struct Record<sync::SyncSnapshot> {
  using T = sync::SyncSnapshot;
  static constexpr std::string_view name = "SyncSnapshot";
  static inline const auto fields = std::tuple{
      required("schema_version", &T::schema_version),
      required("written_at", &T::written_at),
      optional("active_lp", &T::active_lp).write_null(),
      required("connected_lps", &T::connected_lps),
      required("rules", &T::rules),
      required("account_snapshot", &T::account_snapshot),
      required("market_quotes", &T::market_quotes),
  };
};

}  // namespace crest::json
