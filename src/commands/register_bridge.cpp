#include "bridge/pairing.h"
#include "bridge/server.h"
#include "commands/register.h"
#include "json/codec.h"

namespace crest::commands {

void register_bridge(app::CommandTable& t) {
  t.add_sync("mobile_pairing_info", {}, [](const app::AppHandle& a, const Json&) -> app::Reply {
    return bridge::pairing_info_json(a);
  });
  t.add_sync("mobile_revoke_token", {}, [](const app::AppHandle&, const Json&) -> app::Reply {
    auto token = bridge::rotate_pairing_token();
    if (!token) return fail(std::move(token.error()));
    // Connections outlast their request: end the ones the old token let in.
    bridge::revoke_connections();
    return json::quoted(*token);
  });
  // Both show the pairing token, for the phone to scan.
  t.show_secret_in_reply("mobile_pairing_info");
  t.show_secret_in_reply("mobile_revoke_token");
}

}  // namespace crest::commands
