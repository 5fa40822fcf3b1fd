#pragma once
// The one redactor of the process: every stored secret read or written here is remembered, and every text
// that leaves the core (chat errors, tool results sent to a model, notifications, command errors) passes
// through redact_secrets first.
#include <string>
#include <string_view>

namespace crest::app {

// Remembers a secret's value (and, for a multi-line value such as PEM, each long line of it). Values too
// short to tell from ordinary words are not remembered.
void remember_secret(std::string_view value);
// Whether the credential entry of this name holds a secret (the environment choices do not).
bool is_secret_entry(std::string_view name);
// The text with every remembered secret replaced by "***". Call it before cutting a text to a length.
// The first call reads every credential entry once, so keys this process has not used yet are known too;
// the cloud and bridge tokens are remembered when their features read them.
std::string redact_secrets(std::string text);

}  // namespace crest::app
