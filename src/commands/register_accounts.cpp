#include "commands/accounts.h"
#include "commands/register.h"

namespace crest::commands {

void register_accounts(app::CommandTable& t) {
  using app::ArgType;
  using app::req;
  t.add_sync("save_keys", {req("keys", ArgType::StringMap)}, save_keys);
  t.add_sync("clear_key", {req("account", ArgType::String)}, clear_key);
  t.add_sync("key_status", {}, key_status);
  t.add_sync("get_account_value", {req("account", ArgType::String)}, get_account_value);
  t.add_async("test_exchange_connection", {req("platform", ArgType::String)}, test_exchange_connection);
  t.add_async("oauth_connect", {req("platform", ArgType::String)}, oauth_connect);
  t.add_sync("oauth_status", {req("platform", ArgType::String)}, oauth_status);
  t.add_sync("oauth_disconnect", {req("platform", ArgType::String)}, oauth_disconnect);
}

}  // namespace crest::commands
