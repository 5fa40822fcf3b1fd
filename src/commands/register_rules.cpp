#include "commands/register.h"

namespace crest::commands {

void register_rules(app::CommandTable& t) { (void)t; }

}  // namespace crest::commands
