#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "util/result.h"

namespace crest::app {

// A handler's reply: JSON text of the result, or the error text shown to the user unchanged.
using Reply = Result<std::string>;

enum class ArgType { String, Boolean, Number, StringArray, StringMap, Record, Array };

// A record argument is checked by its reader before the handler runs; the reader's error names what is wrong.
using RecordCheck = std::function<Status(const Json&)>;

struct ArgSpec {
  std::string key;
  ArgType type;
  bool required = true;
  RecordCheck check = {};  // Record and Array arguments
};

inline ArgSpec req(std::string key, ArgType t, RecordCheck c = {}) { return {std::move(key), t, true, std::move(c)}; }
inline ArgSpec opt(std::string key, ArgType t, RecordCheck c = {}) { return {std::move(key), t, false, std::move(c)}; }

enum class Mode { Sync, Async };

using SyncHandler = std::function<Reply(const AppHandle&, const Json& args)>;
using AsyncHandler = std::function<boost::asio::awaitable<Reply>(AppHandle, Json args)>;
// Runs inside invoke, before an async command's task is spawned, so it sees calls in the order they were
// sent; it may add to the arguments what the handler needs of that order.
using Admit = std::function<void(Json& args)>;

struct CommandEntry {
  std::string name;
  std::vector<ArgSpec> args;
  SyncHandler sync;    // set for Mode::Sync
  AsyncHandler async;  // set for Mode::Async
  Admit admit;         // optional, async only
  bool shows_secret = false;  // the reply is a stored secret the user asked to see (left unredacted)
};

using Answer = std::function<void(Reply)>;

class CommandTable {
 public:
  void add_sync(std::string name, std::vector<ArgSpec> args, SyncHandler h);
  void add_async(std::string name, std::vector<ArgSpec> args, AsyncHandler h, Admit admit = {});
  // Every reply goes through the redactor, but for a command whose reply is the secret itself (the pairing
  // token shown to be scanned); its errors still do.
  void show_secret_in_reply(std::string_view name);

  // Routes one call. Returns false for an unknown name (nothing runs, answer is not called).
  // Otherwise answers exactly once: before returning for sync commands, from a task for async ones.
  bool invoke(const AppHandle& app, std::string_view name, Json args, Answer answer) const;

  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<CommandEntry> entries_;
  const CommandEntry* find(std::string_view name) const;
};

// Checks the arguments against the entry's list, in order; the first failure gives the host's argument message.
Status check_args(const CommandEntry& entry, const Json& args);

// The host's messages for calls rejected before any handler runs.
std::string unknown_command_message(std::string_view name);

// Helpers for handlers: arguments have been checked, so these only pick values.
std::string arg_string(const Json& args, std::string_view key);
std::optional<std::string> opt_string(const Json& args, std::string_view key);
bool arg_bool(const Json& args, std::string_view key);
double arg_number(const Json& args, std::string_view key);
std::optional<double> opt_number(const Json& args, std::string_view key);

// Reply helpers.
inline Reply reply_null() { return std::string("null"); }
inline Reply reply_json(const Json& j) { return j.dump(); }
inline Reply reply_ojson(const OJson& j) { return j.dump(); }

}  // namespace crest::app
