#pragma once
// The rule commands of the interface: thin layers over the rules store.
#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"
#include "watcher/rules.h"

namespace crest::commands {

app::Reply list_rules(const app::AppHandle& app, const Json& args);
app::Reply delete_rule(const app::AppHandle& app, const Json& args);
app::Reply toggle_rule(const app::AppHandle& app, const Json& args);
boost::asio::awaitable<app::Reply> update_rule(app::AppHandle app, Json args);
// Takes the update's place in the order of edits as the call arrives; the handler reads it back.
void admit_update_rule(Json& args);
// Where the ticket travels in the arguments. Two literals: in "\x01ed..." the escape would swallow "ed".
inline constexpr std::string_view kEditTicket = "\x01" "edit_ticket";

// The stored rule's name when it has one, else the id; never fails.
std::string rule_display_name(std::string_view id);

// Fills a missing price baseline of a percentage-change price rule from the venue's current ask.
// Any failure leaves the rule as it was.
boost::asio::awaitable<void> capture_baseline(const app::AppHandle& app, watcher::Rule& rule);

}  // namespace crest::commands
