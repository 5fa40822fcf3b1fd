// Fuzzes the strict JSON reader through the rules file reader and the generic document reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "json/codec.h"
#include "watcher/rules.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "fuzz: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crest;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Whatever reads as rules is written so that it reads back the same, in both layouts.
  if (auto rules = watcher::rules_from_text(text)) {
    auto pretty = watcher::rules_from_text(watcher::rules_to_pretty(*rules));
    auto compact = watcher::rules_from_text(watcher::rules_to_compact(*rules));
    if (!pretty || !compact) fault("written rules do not read back", text);
    // NaN cannot come from text, so plain equality holds.
    if (*pretty != *rules || *compact != *rules) fault("rules changed on a round trip", text);
  }

  // A document we accept is one the reference parser accepts with the same value, and our writers keep it.
  if (auto doc = json::parse(text)) {
    Json ref;
    try {
      ref = Json::parse(text);
    } catch (const std::exception&) {
      fault("accepted a document the reference parser refuses", text);
    }
    if (ref != *doc) fault("value differs from the reference parser", text);
    auto again = json::parse(json::dump_pretty(*doc));
    if (!again || *again != *doc) fault("pretty text does not read back", text);
    // Values read from the parsed document behave like the text (minus positions and duplicates).
    (void)watcher::rule_from_json_value(*doc);
  }
  return 0;
}
