#include "trading/order_gate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "app/pause.h"
#include "app/settings.h"
#include "broker/factory.h"
#include "broker/text_case.h"
#include "trading/asset_class.h"
#include "trading/frame.h"
#include "trading/order_text.h"
#include "util/format.h"

namespace crest::trading {

namespace {

// Quote codes recognised at the end of a pair written without a separator, longest first.
constexpr std::array<std::string_view, 18> kQuoteSuffixes = {
    "PYUSD", "FDUSD", "USDT", "USDC", "BUSD", "TUSD", "USDP", "USD", "DAI",
    "EUR",   "GBP",   "JPY",  "AUD",  "CAD",  "CHF",  "BTC",  "XBT",  "ETH",
};

bool usable(double p) { return std::isfinite(p) && p > 0; }

bool is_dollar_currency(std::string_view code) {
  std::string up = broker::unicode_upper(code);
  return up == "USD" || asset_class_of_upper(up) == "stablecoin";
}

// The side as the venue reads it: buy or sell, and for prediction contracts the contract side too
// ("buy_no"; a bare "buy" is a yes contract).
struct Side {
  bool sell = false;
  bool no_contract = false;
};

std::optional<Side> read_side(broker::Platform venue, std::string_view text) {
  if (venue != broker::Platform::Kalshi) {
    const std::string s = broker::ascii_lower(text);
    if (s == "buy" || s == "sell") return Side{s == "sell", false};
    return std::nullopt;
  }
  const std::string s = broker::unicode_lower(text);
  std::string_view action = s, contract = "yes";
  if (auto cut = s.find('_'); cut != std::string::npos) {
    action = std::string_view(s).substr(0, cut);
    contract = std::string_view(s).substr(cut + 1);
  }
  if ((action != "buy" && action != "sell") || (contract != "yes" && contract != "no")) return std::nullopt;
  return Side{action == "sell", contract == "no"};
}

std::string side_text(broker::Platform venue, std::string_view side) {
  if (venue == broker::Platform::Kalshi)
    return util::format("Unknown order side \"{}\": expected buy, sell, buy_yes, buy_no, sell_yes or sell_no.", side);
  return util::format("Unknown order side \"{}\": expected buy or sell.", side);
}

// Bids above the ask: no market to price anything at.
bool crossed(const broker::Ticker& t) { return usable(t.bid) && usable(t.ask) && t.bid > t.ask; }

// What the order fills at per unit when it meets the market: the ask for a buy, the bid for a sell. A
// prediction venue's ticker holds the yes prices; a no contract costs 1 − the yes bid and sells for
// 1 − the yes ask.
std::optional<double> market_price(broker::Platform venue, const Side& side, const broker::Ticker& t) {
  if (crossed(t)) return std::nullopt;
  if (venue == broker::Platform::Kalshi && side.no_contract) {
    const double yes = side.sell ? t.ask : t.bid;
    if (!usable(yes) || yes >= 1) return std::nullopt;
    return 1 - yes;
  }
  const double p = side.sell ? t.bid : t.ask;
  return usable(p) ? std::optional(p) : std::nullopt;
}

std::string_view market_word(const Side& side) { return side.sell ? "bid" : "ask"; }

// The venue's adapter, built on first need when the caller gave none.
class Reads {
 public:
  Reads(const app::AppHandle& app, GateVenue venue) : app_(app), venue_(venue) {}
  broker::Broker* get() {
    if (venue_.adapter) return venue_.adapter;
    if (!owned_ && error_.empty()) {
      auto built = adapter_for_platform(app_, venue_.platform);
      if (built) owned_ = std::move(*built);
      else error_ = std::move(built.error());
    }
    return owned_.get();
  }
  const std::string& error() const { return error_; }

 private:
  const app::AppHandle& app_;
  GateVenue venue_;
  broker::BrokerPtr owned_;
  std::string error_;
};

struct Valued {
  std::optional<double> unit;      // what one unit fills at, in the quote currency
  std::optional<double> quantity;  // a quote size converted
  std::optional<double> usd;
  std::string why;  // set when usd is not
};

boost::asio::awaitable<Valued> value_order(Reads& reads, broker::Platform venue, const GateOrder& order,
                                           const Side& side, bool limit, const std::optional<FreshTicker>& fresh) {
  const auto& p = order.params;
  Valued out;
  if (limit && !side.sell) {
    out.unit = *p.price;
  } else {
    std::optional<double> market;
    if (fresh && fresh->pair == p.currency_pair) market = market_price(venue, side, fresh->ticker);
    if (!market) {
      auto* b = reads.get();
      if (!b) {
        out.why = reads.error();
        co_return out;
      }
      auto t = co_await b->fetch_ticker(p.currency_pair);
      if (!t) {
        out.why = std::move(t.error());
        co_return out;
      }
      market = market_price(venue, side, *t);
      if (!market) {
        out.why = crossed(*t) ? std::string("the pair's bid is above its ask")
                              : util::format("the pair's {} is not a positive number", market_word(side));
        co_return out;
      }
    }
    // A limit sell below the market fills at the bid.
    out.unit = limit ? std::max(*p.price, *market) : *market;
  }
  double quantity = order.quote_size ? *order.quote_size / *out.unit : p.quantity;
  if (!usable(quantity)) {
    out.why = "the order's quantity is not a finite number above 0";
    co_return out;
  }
  if (order.quote_size) out.quantity = quantity;
  // Contracts are whole: the venue sends the rounded count.
  if (venue == broker::Platform::Kalshi) quantity = std::max(std::round(quantity), 1.0);

  double per_quote = 1;  // dollars per unit of the quote currency; prediction contracts are in dollars
  if (venue != broker::Platform::Kalshi) {
    auto quote = quote_currency(p.currency_pair);
    if (!quote) {
      out.why = util::format("the quote currency of {} is not known", p.currency_pair);
      co_return out;
    }
    if (!is_dollar_currency(*quote)) {
      auto dollar_pair = broker::venue_usd_symbol(*quote, venue);
      auto* b = dollar_pair ? reads.get() : nullptr;
      if (!b) {
        out.why = util::format("no dollar price for {}", *quote);
        co_return out;
      }
      auto t = co_await b->fetch_ticker(*dollar_pair);
      if (!t) {
        out.why = util::format("no dollar price for {}: {}", *quote, t.error());
        co_return out;
      }
      per_quote = usable(t->ask) ? t->ask : t->last;
      if (!usable(per_quote) || crossed(*t)) {
        out.why = util::format("no dollar price for {}", *quote);
        co_return out;
      }
    }
  }
  const double usd = quantity * *out.unit * per_quote;
  if (!std::isfinite(usd)) {
    out.why = "the order's value is not a finite number";
    co_return out;
  }
  out.usd = usd;
  co_return out;
}

GateAnswer refused(GateOutcome outcome, std::string text, broker::OrderParams order) {
  GateAnswer a;
  a.outcome = outcome;
  a.text = std::move(text);
  a.order = std::move(order);
  return a;
}

// The side, type and numbers every venue needs; none when they pass. The venue's own checks come first, so
// a refusal reads as the venue words it; the gate's texts cover what no venue checks.
std::optional<std::string> invalid(broker::Platform venue, const GateOrder& order, std::optional<Side>& side,
                                   bool& limit) {
  const auto& p = order.params;
  broker::OrderParams checked = p;
  if (order.quote_size) checked.quantity = 1;  // the quantity comes from the quote size, later
  if (auto own = broker::check_venue_order(venue, checked); !own) return std::move(own.error());
  side = read_side(venue, p.side);
  if (!side) return side_text(venue, p.side);
  const std::string type = broker::ascii_lower(p.order_type);
  if (type != "market" && type != "limit")
    return util::format("Unsupported order type \"{}\": expected market or limit.", p.order_type);
  limit = type == "limit";
  if (order.quote_size) {
    if (limit) return std::string("Only a market order can be sized in its quote currency.");
    if (!usable(*order.quote_size)) return std::string("Order size must be a finite number above 0.");
  } else if (!usable(p.quantity)) {
    return std::string("Order quantity must be a finite number above 0.");
  }
  if (p.price && !usable(*p.price)) return std::string("Order price must be a finite number above 0.");
  if (limit && !p.price) return std::string("A limit order needs a price.");
  return std::nullopt;
}

// The pause and the caller's stop reason, read now.
GateAnswer no_adapter(GateAnswer answer, const Reads& reads) {
  answer.outcome = GateOutcome::NoAdapter;
  answer.text = reads.error();
  return answer;
}

// What the last look handed down with an order or a close refused, if it did.
struct Withheld {
  std::optional<GateOutcome> outcome;
  std::string text;
};

// The pause, the caller's stop reason and dry run, asked by the request layer right before the order's or
// the close's bytes are written (each retry too), so a switch flipped during a read of the adapter's own,
// or during a wait before a retry, still holds.
broker::LastLook last_look(const app::AppHandle& app, const GateOptions& options, std::shared_ptr<Withheld> seen) {
  return [app, stop = options.stop, seen]() -> std::optional<std::string> {
    if (app::pause_flag()) {
      seen->outcome = GateOutcome::Paused;
      seen->text = std::string(kTradingPaused);
    } else if (auto why = stop ? stop() : std::nullopt) {
      seen->outcome = GateOutcome::Stopped;
      seen->text = std::move(*why);
    } else if (app::load_settings(app).dry_run) {
      seen->outcome = GateOutcome::DryRun;
      seen->text.clear();
      return std::string("dry run is on: not sent");
    } else {
      return std::nullopt;
    }
    return seen->text;
  };
}

// What the venue said to an order or close the gate let through; a request its last look withheld gives
// the gate's own answer, for nothing was sent.
GateAnswer venue_answered(GateAnswer answer, Result<Json> reply, const Withheld& withheld) {
  if (withheld.outcome) {
    answer.outcome = *withheld.outcome;
    answer.text = withheld.text;
    return answer;
  }
  if (!reply) {
    answer.outcome = GateOutcome::Failed;
    answer.text = std::move(reply.error());
    return answer;
  }
  answer.outcome = GateOutcome::Sent;
  answer.reply = std::move(*reply);
  return answer;
}

std::optional<GateAnswer> halted(const GateOptions& options, const broker::OrderParams& order) {
  if (app::pause_flag()) return refused(GateOutcome::Paused, std::string(kTradingPaused), order);
  if (options.stop)
    if (auto why = options.stop()) return refused(GateOutcome::Stopped, std::move(*why), order);
  return std::nullopt;
}

boost::asio::awaitable<GateAnswer> pass_gate(const app::AppHandle& app, GateVenue venue, GateOrder order,
                                             GateOptions options, bool send) {
  if (auto h = halted(options, order.params)) co_return std::move(*h);
  std::optional<Side> side;
  bool limit = false;
  if (auto why = invalid(venue.platform, order, side, limit)) co_return refused(GateOutcome::Invalid, std::move(*why), order.params);

  Reads reads(app, venue);
  std::optional<Valued> valued;
  auto settings = app::load_settings(app);
  // Valuing reads the venue; the settings are read again after it, so a change saved during a read holds.
  if (settings.max_order_usd > 0 || order.quote_size) {
    valued = co_await value_order(reads, venue.platform, order, *side, limit, options.fresh);
    if (valued->quantity) order.params.quantity = *valued->quantity;
    settings = app::load_settings(app);
  }
  if (!settings.dry_run && send) (void)reads.get();  // a credential read, before the last look at the switches

  // From here to the send nothing is awaited.
  if (auto h = halted(options, order.params)) co_return std::move(*h);
  settings = app::load_settings(app);
  if (settings.max_order_usd > 0 && !valued) {
    // The maximum was set after the first look: value the order under it from the start.
    co_return co_await pass_gate(app, venue, std::move(order), std::move(options), send);
  }
  GateAnswer answer;
  answer.order = order.params;
  answer.max_order_usd = settings.max_order_usd;
  if (valued) {
    answer.value_usd = valued->usd;
    answer.unit_price = valued->unit;
  }
  if (order.quote_size && !(valued && valued->quantity)) {
    answer.outcome = GateOutcome::Unpriced;
    answer.text = util::format("No price to size the order in its quote currency ({})", valued ? valued->why : "");
    co_return answer;
  }
  if (settings.max_order_usd > 0) {
    if (!valued->usd) {
      answer.outcome = GateOutcome::ValueUnknown;
      answer.text = order_value_unknown_text(valued->why);
      co_return answer;
    }
    if (*valued->usd > settings.max_order_usd) {
      answer.outcome = GateOutcome::OverMaximum;
      answer.text = max_order_text(*valued->usd, settings.max_order_usd);
      co_return answer;
    }
  }
  if (settings.dry_run) {
    answer.outcome = GateOutcome::DryRun;
    co_return answer;
  }
  auto* adapter = reads.get();
  if (!adapter) co_return no_adapter(std::move(answer), reads);
  if (!send) {
    answer.outcome = GateOutcome::Sent;
    co_return answer;
  }
  auto withheld = std::make_shared<Withheld>();
  auto look = last_look(app, options, withheld);
  auto reply = co_await adapter->submit_order(order.params, std::move(look));
  co_return venue_answered(std::move(answer), std::move(reply), *withheld);
}

}  // namespace

std::optional<std::string> quote_currency(std::string_view pair) {
  std::string up = broker::unicode_upper(pair);
  if (auto cut = up.find_first_of("-/_:"); cut != std::string::npos) {
    auto rest = std::string_view(up).substr(cut + 1);
    auto end = rest.find_first_of("-/_:");
    rest = rest.substr(0, end);
    if (rest.empty() || cut == 0) return std::nullopt;
    return std::string(rest);
  }
  for (auto q : kQuoteSuffixes)
    if (up.size() > q.size() && up.ends_with(q)) return std::string(q);
  return std::nullopt;
}

std::string order_value_unknown_text(std::string_view why) {
  return util::format("order value unknown ({}); Max order size cannot be checked", why);
}

boost::asio::awaitable<GateAnswer> send_order(const app::AppHandle& app, GateVenue venue, GateOrder order,
                                              GateOptions options) {
  co_return co_await pass_gate(app, venue, std::move(order), std::move(options), true);
}

boost::asio::awaitable<GateAnswer> check_order(const app::AppHandle& app, GateVenue venue, GateOrder order,
                                               GateOptions options) {
  co_return co_await pass_gate(app, venue, std::move(order), std::move(options), false);
}

boost::asio::awaitable<GateAnswer> close_position(const app::AppHandle& app, GateVenue venue,
                                                  broker::Position position, GateOptions options) {
  broker::OrderParams shown{position.side, position.pair, position.size, "market", std::nullopt};
  if (auto h = halted(options, shown)) co_return std::move(*h);
  if (position.side != "long" && position.side != "short")
    co_return refused(GateOutcome::Invalid,
                      util::format("Unknown position side \"{}\": expected long or short.", position.side), shown);
  Reads reads(app, venue);
  if (!app::load_settings(app).dry_run) (void)reads.get();
  if (auto h = halted(options, shown)) co_return std::move(*h);
  GateAnswer answer;
  answer.order = shown;
  if (app::load_settings(app).dry_run) {
    answer.outcome = GateOutcome::DryRun;
    co_return answer;
  }
  auto* adapter = reads.get();
  if (!adapter) co_return no_adapter(std::move(answer), reads);
  auto withheld = std::make_shared<Withheld>();
  auto look = last_look(app, options, withheld);
  auto reply = co_await adapter->close_position(std::move(position), std::move(look));
  co_return venue_answered(std::move(answer), std::move(reply), *withheld);
}

}  // namespace crest::trading
