#pragma once
// Small pieces shared by the tool implementations.
#include <optional>
#include <string>
#include <string_view>

#include "ai/tools.h"
#include "portfolio/templates.h"
#include "util/result.h"

namespace crest::ai {

inline ToolOutcome tool_ok(std::string text) { return {std::move(text), false}; }
inline ToolOutcome tool_error(std::string text) { return {std::move(text), true}; }
inline ToolOutcome tool_reply(Result<std::string> r) {
  return r ? tool_ok(std::move(*r)) : tool_error(std::move(r.error()));
}

// The template whose id is exactly `name_or_id`, else the first whose name matches in any letter case;
// the error lists the saved names.
Result<portfolio::AllocationTemplate> find_template(const app::AppHandle& app, std::string_view name_or_id);

// "buy"/"sell" in any letter case, lower-cased; "market"/"limit" likewise, "market" when absent.
Result<std::string> order_side(std::string_view side);
Result<std::string> order_type(const std::optional<std::string>& type);
// A finite number above zero.
Status positive(std::string_view what, double v);

}  // namespace crest::ai
