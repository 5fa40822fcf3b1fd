#include "portfolio/templates.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>

#include "app/text.h"
#include "broker/text_case.h"
#include "portfolio/json_file.h"
#include "portfolio/templates_codec.h"
#include "portfolio/time_text.h"
#include "trading/asset_class.h"
#include "util/clock.h"
#include "util/format.h"

namespace crest::portfolio {

std::vector<AllocationTemplate> load_templates(const app::AppHandle& app) {
  return load_list<AllocationTemplate>(app, kTemplatesFile);
}

Status save_templates(const app::AppHandle& app, const std::vector<AllocationTemplate>& list) {
  return change_list<AllocationTemplate>(app, kTemplatesFile, [&](std::vector<AllocationTemplate>& items) -> Status {
    items = list;
    return {};
  });
}

Status upsert_template(const app::AppHandle& app, AllocationTemplate t) {
  return change_list<AllocationTemplate>(app, kTemplatesFile, [&](std::vector<AllocationTemplate>& items) -> Status {
    for (auto& x : items)
      if (x.id == t.id) {
        x = std::move(t);
        return {};
      }
    items.push_back(std::move(t));
    return {};
  });
}

Status delete_template_by_id(const app::AppHandle& app, std::string_view id) {
  return change_list<AllocationTemplate>(app, kTemplatesFile, [&](std::vector<AllocationTemplate>& items) -> Status {
    std::erase_if(items, [&](const AllocationTemplate& x) { return x.id == id; });
    return {};
  });
}

Result<AllocationTemplate> prepare_template(AllocationTemplate t) {
  if (t.assets.empty()) return fail("A template needs at least one asset.");
  double sum = 0;
  for (const auto& a : t.assets) sum += a.target_weight;
  if (std::abs(sum - 100.0) > 0.1) return fail(util::format("Weights must equal 100%. Currently: {:.1}%", sum));
  std::set<std::string> seen;
  for (const auto& a : t.assets) {
    if (a.target_weight < 0) return fail("Weights cannot be negative.");
    if (!seen.insert(broker::unicode_upper(a.symbol)).second)
      return fail(util::format("Duplicate asset in template: {}", a.symbol));
  }
  for (auto& a : t.assets) {
    a.symbol = broker::unicode_upper(a.symbol);
    a.asset_type = std::string(trading::asset_class(a.symbol));
  }
  const std::string now = now_rfc3339();
  if (app::trim_unicode(t.id).empty()) {
    t.id = next_clock_id("tpl_");
    t.created_at = now;
  } else if (t.created_at.empty()) {
    t.created_at = now;
  }
  t.updated_at = now;
  return t;
}

Result<AllocationTemplate> template_from_json(const Json& v) { return json::from_value<AllocationTemplate>(v); }
OJson template_to_ojson(const AllocationTemplate& t) { return json::to_ojson(t); }
std::string templates_to_compact(const std::vector<AllocationTemplate>& list) { return json::to_compact(list); }

}  // namespace crest::portfolio
