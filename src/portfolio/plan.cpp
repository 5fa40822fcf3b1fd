#include "portfolio/plan.h"

#include "portfolio/plan_codec.h"

namespace crest::portfolio {

std::string plans_to_compact(const std::vector<AccountPlan>& plans) { return json::to_compact(plans); }
OJson plan_to_ojson(const AccountPlan& plan) { return json::to_ojson(plan); }

Result<std::vector<AccountPlan>> read_account_plans(const Json& v) {
  return json::from_value<std::vector<AccountPlan>>(v);
}

}  // namespace crest::portfolio
