#include "app/command_table.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/redact.h"
#include "json/codec.h"
#include "util/format.h"

namespace crest::app {

namespace {

// The JSON reader's name for what an argument type expects.
const char* expected_text(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Number: return "f64";
    case ArgType::StringArray:
    case ArgType::Array: return "a sequence";
    case ArgType::StringMap:
    case ArgType::Record: return "a map";
  }
  return "a value";
}

// Checks the value's JSON type; the reason is the JSON reader's text for the first value that is off.
Status check_type(ArgType t, const Json& v) {
  auto bad = [&](const Json& found, const char* want) { return fail(json::invalid_type(json::describe(found), want)); };
  switch (t) {
    case ArgType::String:
      if (!v.is_string()) return bad(v, "a string");
      return {};
    case ArgType::Boolean:
      if (!v.is_boolean()) return bad(v, "a boolean");
      return {};
    case ArgType::Number:
      if (!v.is_number()) return bad(v, "f64");
      return {};
    case ArgType::Array:
      if (!v.is_array()) return bad(v, "a sequence");
      return {};
    case ArgType::StringArray:
      if (!v.is_array()) return bad(v, "a sequence");
      for (const auto& e : v)
        if (!e.is_string()) return bad(e, "a string");
      return {};
    case ArgType::StringMap:
      if (!v.is_object()) return bad(v, "a map");
      for (const auto& e : v)
        if (!e.is_string()) return bad(e, "a string");
      return {};
    case ArgType::Record: return {};  // the record's reader decides
  }
  return {};
}

std::string arg_message(std::string_view cmd, std::string_view key, std::string_view why) {
  return util::format("invalid args `{}` for command `{}`: {}", key, cmd, why);
}

}  // namespace

Status check_args(const CommandEntry& entry, const Json& args) {
  static const Json kNull;
  for (const auto& spec : entry.args) {
    const Json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) v = &*it;
    }
    if (!v || v->is_null()) {
      if (!spec.required) continue;
      if (!v) return fail(arg_message(entry.name, spec.key, util::format("command {} missing required key {}", entry.name, spec.key)));
      // A present null is a value of the wrong type; a record's reader names it in its own words.
      if (spec.check) {
        if (auto st = spec.check(kNull); !st) return fail(arg_message(entry.name, spec.key, st.error()));
      }
      return fail(arg_message(entry.name, spec.key, json::invalid_type("null", expected_text(spec.type))));
    }
    if (auto st = check_type(spec.type, *v); !st) return fail(arg_message(entry.name, spec.key, st.error()));
    if (spec.check) {
      if (auto st = spec.check(*v); !st) return fail(arg_message(entry.name, spec.key, st.error()));
    }
  }
  return {};
}

std::string unknown_command_message(std::string_view name) { return util::format("Command {} not found", name); }

void CommandTable::add_sync(std::string name, std::vector<ArgSpec> args, SyncHandler h) {
  entries_.push_back({std::move(name), std::move(args), std::move(h), {}});
}

void CommandTable::add_async(std::string name, std::vector<ArgSpec> args, AsyncHandler h, Admit admit) {
  entries_.push_back({std::move(name), std::move(args), {}, std::move(h), std::move(admit)});
}

void CommandTable::show_secret_in_reply(std::string_view name) {
  for (auto& e : entries_)
    if (e.name == name) e.shows_secret = true;
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

bool CommandTable::has(std::string_view name) const { return find(name) != nullptr; }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

bool CommandTable::invoke(const AppHandle& app, std::string_view name, Json args, Answer to_page) const {
  const CommandEntry* e = find(name);
  if (!e) return false;
  // No reply reaches the page with a stored secret in it, success or not.
  Answer answer = [to_page = std::move(to_page), shown = e->shows_secret](Reply r) {
    if (!r) r = fail(redact_secrets(std::move(r.error())));
    else if (!shown) r = redact_json_text(std::move(*r));
    to_page(std::move(r));
  };
  if (e->sync) {
    if (auto st = check_args(*e, args); !st) {
      answer(fail(st.error()));
      return true;
    }
    // No exception leaves a command: the caller is always answered.
    Reply r = fail("internal error");
    try {
      r = e->sync(app, args);
    } catch (const std::exception& ex) {
      r = fail(ex.what());
    }
    answer(std::move(r));
    return true;
  }
  if (e->admit) {
    try {
      e->admit(args);
    } catch (const std::exception& ex) {
      answer(fail(ex.what()));
      return true;
    }
  }
  // Async: the task checks the arguments, runs the handler and answers.
  boost::asio::co_spawn(
      app->executor(),
      [e, app = AppHandle(app), args = std::move(args), answer]() mutable -> boost::asio::awaitable<void> {
        if (auto st = check_args(*e, args); !st) {
          app.reset();
          answer(fail(st.error()));
          co_return;
        }
        Reply r = fail("internal error");
        try {
          r = co_await e->async(app, std::move(args));
        } catch (const std::exception& ex) {
          r = fail(ex.what());
        }
        // The caller may drop the host once answered; its last handle must not go on a runtime thread.
        app.reset();
        answer(std::move(r));
      },
      boost::asio::detached);
  return true;
}

std::string arg_string(const Json& args, std::string_view key) { return args.at(std::string(key)).get<std::string>(); }

std::optional<std::string> opt_string(const Json& args, std::string_view key) {
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool arg_bool(const Json& args, std::string_view key) { return args.at(std::string(key)).get<bool>(); }

double arg_number(const Json& args, std::string_view key) { return args.at(std::string(key)).get<double>(); }

std::optional<double> opt_number(const Json& args, std::string_view key) {
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

}  // namespace crest::app
