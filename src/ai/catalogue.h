#pragma once
// The fixed list of tools offered to every model provider, in the order the models see them.
#include <string_view>
#include <vector>

#include "util/result.h"

namespace crest::ai {

struct ToolDefinition {
  std::string_view name;         // fixed text of the program
  std::string_view description;  // addressed to the model
  Json input_schema;             // a JSON Schema object; keys serialise in ascending byte order
};

// A new list on every call (a copy of one immutable prototype); safe from any thread, never fails.
std::vector<ToolDefinition> tool_definitions();

}  // namespace crest::ai
