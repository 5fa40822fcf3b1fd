#pragma once
#include "app/command_table.h"

namespace crest::commands {

// Each subsystem adds the commands whose handlers it has, in the order of the command list.
void register_core(app::CommandTable& t);      // settings, theme, pause, suggestion, open_external
void register_accounts(app::CommandTable& t);  // credentials and exchange sign-in
void register_rules(app::CommandTable& t);     // rule commands
void register_trading(app::CommandTable& t);   // venue reads, orders, aggregates, instruments, charts
void register_portfolio(app::CommandTable& t);  // rebalancing
void register_feeds(app::CommandTable& t);     // market-data subscriptions
void register_chat(app::CommandTable& t);       // the assistant

inline void register_all(app::CommandTable& t) {
  register_core(t);
  register_accounts(t);
  register_rules(t);
  register_trading(t);
  register_portfolio(t);
  register_feeds(t);
  register_chat(t);
}

}  // namespace crest::commands
