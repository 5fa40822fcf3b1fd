#include "trading/order_text.h"

#include "broker/text_case.h"
#include "json/number_text.h"
#include "util/format.h"

namespace crest::trading {

std::string max_order_text(double value, double max_order_usd) {
  return util::format("Order value ${:.2} exceeds your Max order size of ${:.2} (Settings → Safety Controls).", value,
                      max_order_usd);
}

std::string order_line(const broker::OrderParams& params) {
  return util::format("{} {} {}", broker::unicode_upper(params.side), json::number_text(params.quantity),
                      params.currency_pair);
}

}  // namespace crest::trading
