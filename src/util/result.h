#pragma once
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace crest {

// Objects built at run time: members in ascending key order.
using Json = nlohmann::json;
// Records: members in their declared order.
using OJson = nlohmann::ordered_json;

// Errors are values carrying the text the user sees.
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace crest
