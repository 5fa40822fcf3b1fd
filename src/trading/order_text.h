#pragma once
// The texts every order path shows: the pause refusal, the size refusal and the one-line order.
#include <string>
#include <string_view>

#include "broker/records.h"

namespace crest::trading {

inline constexpr std::string_view kTradingPaused = "Trading is paused. Resume to place orders.";
// The refusal of an order worth more than the Max order size.
std::string max_order_text(double value, double max_order_usd);

// "BUY 0.5 btcusd": the side upper-cased, the quantity in its shortest decimal form, the pair unchanged.
std::string order_line(const broker::OrderParams& params);

}  // namespace crest::trading
