#include "commands/register.h"

namespace crest::commands {

void register_accounts(app::CommandTable& t) { (void)t; }

}  // namespace crest::commands
