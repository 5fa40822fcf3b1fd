#include "boot/command_table.h"

#include "commands/register.h"

namespace crest::boot {

const app::CommandTable& command_table() {
  static const app::CommandTable table = [] {
    app::CommandTable t;
    commands::register_all(t);
    return t;
  }();
  return table;
}

}  // namespace crest::boot
