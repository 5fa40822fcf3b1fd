#include "portfolio/plan.h"

#include "portfolio/plan_codec.h"

namespace crest::portfolio {

std::string plans_to_compact(const std::vector<AccountPlan>& plans) { return json::to_compact(plans); }
OJson plan_to_ojson(const AccountPlan& plan) { return json::to_ojson(plan); }

std::vector<AccountPlan> runnable_plans(std::vector<AccountPlan> plans) {
  std::erase_if(plans, [](const AccountPlan& p) { return p.error || p.orders.empty(); });
  return plans;
}

std::size_t order_count(const std::vector<AccountPlan>& plans) {
  std::size_t n = 0;
  for (const auto& p : plans) n += p.orders.size();
  return n;
}

Result<std::vector<AccountPlan>> read_account_plans(const Json& v) {
  return json::from_value<std::vector<AccountPlan>>(v);
}

}  // namespace crest::portfolio
