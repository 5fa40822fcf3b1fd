#include "commands/register.h"

namespace crest::commands {

void register_core(app::CommandTable& t) { (void)t; }

}  // namespace crest::commands
