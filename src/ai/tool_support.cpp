#include "ai/tool_support.h"

#include <cmath>

#include "broker/text_case.h"
#include "json/codec.h"
#include "util/format.h"

namespace crest::ai {

Result<portfolio::AllocationTemplate> find_template(const app::AppHandle& app, std::string_view name_or_id) {
  auto list = portfolio::load_templates(app);
  for (auto& t : list)
    if (t.id == name_or_id) return std::move(t);
  const auto wanted = broker::unicode_lower(name_or_id);
  for (auto& t : list)
    if (broker::unicode_lower(t.name) == wanted) return std::move(t);
  std::string names;
  for (const auto& t : list) names += (names.empty() ? "" : ", ") + json::quoted(t.name);
  return fail(util::format("No allocation template named \"{}\". Saved templates: {}.", name_or_id,
                           names.empty() ? "none" : names));
}

Result<std::string> order_side(std::string_view side) {
  auto s = broker::ascii_lower(side);
  if (s != "buy" && s != "sell") return fail(util::format("side must be \"buy\" or \"sell\", not \"{}\"", side));
  return s;
}

Result<std::string> order_type(const std::optional<std::string>& type) {
  if (!type) return std::string("market");
  auto t = broker::ascii_lower(*type);
  if (t != "market" && t != "limit")
    return fail(util::format("order_type must be \"market\" or \"limit\", not \"{}\"", *type));
  return t;
}

Status positive(std::string_view what, double v) {
  if (!std::isfinite(v) || v <= 0) return fail(util::format("{} must be a number above zero", what));
  return {};
}

}  // namespace crest::ai
