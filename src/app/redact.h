#pragma once
// The one redactor of the process: every stored secret read or written here is remembered, and every text
// that leaves the core passes through it: page events (but the public market data), command replies, bridge
// answers, tool results and chat texts sent to a model, notifications, the files and logs written from
// venue or provider text, and stderr.
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace crest::app {

// Remembers a secret's value (and, for a multi-line value such as PEM, each line of it). Values of fewer
// than 4 characters are not remembered: they cannot be told from ordinary words.
void remember_secret(std::string_view value);
// Whether the credential entry of this name holds a secret (the environment choices do not).
bool is_secret_entry(std::string_view name);
// The text with every remembered secret replaced by "***", as written, JSON-escaped ("\/", "\u002B", at
// any depth of escaping) or percent-encoded. A secret of 8 characters or more is found wherever it stands;
// a shorter one only as a whole token (no letter, digit or "_" on either side). Call it before cutting a
// text to a length. The first call reads every credential entry once, so keys this process has not used
// yet are known too; the cloud and bridge tokens are remembered when their features read them.
std::string redact_secrets(std::string text);
// The same for a JSON document, inside its strings only, so that it stays JSON.
std::string redact_json_text(std::string json_text);

// The market-data messages are the hot path and leave unredacted: a public feed's carry venue numbers only,
// and a feed that sends a key redacts its own. Feed statuses (the venue's words) are redacted like any event.
bool is_market_event(std::string_view event);
// What an event's payload leaves the core as; both hosts call it in emit.
std::string outgoing_event_payload(std::string_view event, std::string payload_json);

// While it lives, std::cerr goes through the redactor line by line (a line leaves at its line break) into
// `target`, by default the stream's own buffer.
class StderrRedaction {
 public:
  explicit StderrRedaction(std::streambuf* target = nullptr);
  ~StderrRedaction();
  StderrRedaction(const StderrRedaction&) = delete;
  StderrRedaction& operator=(const StderrRedaction&) = delete;

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
  std::streambuf* previous_;
};

}  // namespace crest::app
