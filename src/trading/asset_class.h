#pragma once
// Which symbols are fiat, which are dollar stablecoins and which are priced crypto.
#include <string_view>

namespace crest::trading {

// "fiat", "stablecoin" or "crypto" for a symbol (ASCII upper-cased first).
std::string_view asset_class(std::string_view symbol);
// The same for a symbol already in upper case.
std::string_view asset_class_of_upper(std::string_view symbol);
// Fiat and stablecoins are counted at one dollar per unit and never priced.
bool is_cash_like(std::string_view symbol);

}  // namespace crest::trading
