#pragma once
// Allocation templates: named target portfolios kept in "portfolio_templates.json".
#include <string>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "util/result.h"

namespace crest::portfolio {

inline constexpr std::string_view kTemplatesFile = "portfolio_templates.json";

struct TemplateAsset {
  std::string symbol;
  double target_weight = 0;
  std::string asset_type;
};

struct AllocationTemplate {
  std::string id;
  std::string name;
  std::vector<TemplateAsset> assets;
  std::string created_at;
  std::string updated_at;
};

// The stored list in file order; a missing, unreadable or damaged file gives an empty list.
std::vector<AllocationTemplate> load_templates(const app::AppHandle& app);
Status save_templates(const app::AppHandle& app, const std::vector<AllocationTemplate>& list);
// Replaces the first template with the same id in place, else appends. A damaged file is moved aside
// (never overwritten) before the new list is written.
Status upsert_template(const app::AppHandle& app, AllocationTemplate t);
// Drops every template with that id; the file is rewritten also when nothing matched.
Status delete_template_by_id(const app::AppHandle& app, std::string_view id);

// The checks and normalisation of a save (weights, duplicates, upper-case symbols, classes, id, times).
Result<AllocationTemplate> prepare_template(AllocationTemplate t);

Result<AllocationTemplate> template_from_json(const Json& v);
OJson template_to_ojson(const AllocationTemplate& t);
std::string templates_to_compact(const std::vector<AllocationTemplate>& list);

}  // namespace crest::portfolio
