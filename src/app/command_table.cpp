#include "app/command_table.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/register.h"
#include "util/format.h"

namespace crest::app {

namespace {

const char* type_word(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Number: return "a number";
    case ArgType::StringArray: return "an array of strings";
    case ArgType::StringMap: return "an object of strings";
    case ArgType::Record: return "an object";
    case ArgType::Array: return "an array";
  }
  return "a value";
}

const char* json_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

bool has_type(ArgType t, const Json& v) {
  switch (t) {
    case ArgType::String: return v.is_string();
    case ArgType::Boolean: return v.is_boolean();
    case ArgType::Number: return v.is_number();
    case ArgType::StringArray:
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
    case ArgType::StringMap:
      return v.is_object() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
    case ArgType::Record: return true;  // the record's reader decides
    case ArgType::Array: return v.is_array();
  }
  return false;
}

std::string arg_message(std::string_view cmd, std::string_view key, std::string_view why) {
  return util::format("invalid args `{}` for command `{}`: {}", key, cmd, why);
}

}  // namespace

Status check_args(const CommandEntry& entry, const Json& args) {
  for (const auto& spec : entry.args) {
    const Json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) v = &*it;
    }
    if (!v || v->is_null()) {
      if (!spec.required) continue;
      return fail(arg_message(entry.name, spec.key,
                              v ? util::format("expected {}, found null", type_word(spec.type))
                                : util::format("command {} missing required key {}", entry.name, spec.key)));
    }
    if (!has_type(spec.type, *v))
      return fail(arg_message(entry.name, spec.key, util::format("expected {}, found {}", type_word(spec.type), json_word(*v))));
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

void CommandTable::add_async(std::string name, std::vector<ArgSpec> args, AsyncHandler h) {
  entries_.push_back({std::move(name), std::move(args), {}, std::move(h)});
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

bool CommandTable::invoke(const AppHandle& app, std::string_view name, Json args, Answer answer) const {
  const CommandEntry* e = find(name);
  if (!e) return false;
  if (e->sync) {
    if (auto st = check_args(*e, args); !st) {
      answer(fail(st.error()));
      return true;
    }
    answer(e->sync(app, args));
    return true;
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

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    commands::register_all(t);
    return t;
  }();
  return table;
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
