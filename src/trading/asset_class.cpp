#include "trading/asset_class.h"

#include <algorithm>
#include <initializer_list>

#include "broker/text_case.h"

namespace crest::trading {

std::string_view asset_class_of_upper(std::string_view s) {
  auto any = [&](std::initializer_list<std::string_view> list) {
    for (auto x : list)
      if (s == x) return true;
    return false;
  };
  switch (s.size()) {
    case 3:
      if (any({"USD", "EUR", "GBP", "AUD", "CAD", "CHF", "JPY"})) return "fiat";
      if (s == "DAI") return "stablecoin";
      break;
    case 4:
      if (any({"USDT", "USDC", "BUSD", "TUSD", "USDP"})) return "stablecoin";
      break;
    case 5:
      if (any({"PYUSD", "FDUSD"})) return "stablecoin";
      break;
  }
  return "crypto";
}

std::string_view asset_class(std::string_view symbol) {
  // Upper-case ASCII (every symbol we store) needs no conversion.
  const bool upper_ascii = std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !(c >= 'a' && c <= 'z');
  });
  if (upper_ascii) return asset_class_of_upper(symbol);
  return asset_class_of_upper(broker::unicode_upper(symbol));
}

bool is_cash_like(std::string_view symbol) { return asset_class(symbol) != "crypto"; }

}  // namespace crest::trading
