#pragma once
#include "app/command_table.h"

namespace crest::boot {

// The process-wide table, assembled once from every subsystem's registration.
const app::CommandTable& command_table();

}  // namespace crest::boot
