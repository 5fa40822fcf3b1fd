// crest-harness DATA_DIR [--memory-credentials [--credentials FILE]] [--endpoints FILE] [--ca FILE]
// --credentials: a JSON object of entry name to value, stored in the in-memory store before setup.
// Runs the real core with the headless host and answers JSON lines on stdin:
//   {"cmd": name, "args": {...}, "id": any}  ->  {"ok": result, "id": any} or {"err": text, "id": any}
// Events are printed as {"event": name, "payload": ...}. Answers come in order of completion.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/command_table.h"
#include "app/credentials.h"
#include "app/headless_host.h"
#include "app/redact.h"
#include "boot/command_table.h"
#include "boot/startup.h"
#include "json/codec.h"
#include "net/endpoints_file.h"
#include "support/fake_credentials.h"
#include "util/format.h"
#include "util/fs.h"

using namespace crest;

namespace {

std::mutex g_out;

void print_line(const OJson& j) {
  std::lock_guard lock(g_out);
  // A text that is not UTF-8 must still give a line, never end the harness.
  std::cout << j.dump(-1, ' ', false, OJson::error_handler_t::replace) << '\n' << std::flush;
}

// Payloads and results are JSON text; kept in their own key order.
OJson parse_or_text(const std::string& text) {
  try {
    return OJson::parse(text);
  } catch (const std::exception&) {
    return OJson(text);
  }
}

int usage() {
  std::cerr << "usage: crest-harness DATA_DIR [--memory-credentials [--credentials FILE]] [--endpoints FILE] [--ca FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  static const auto* redacted_stderr = new app::StderrRedaction();  // as the app does; never torn down
  (void)redacted_stderr;
  if (argc < 2) return usage();
  std::filesystem::path data_dir = argv[1];
  bool memory_credentials = false;
  net::Endpoints endpoints;
  Json seeded = Json::object();
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--memory-credentials") {
      memory_credentials = true;
    } else if (a == "--credentials" && i + 1 < argc) {
      auto text = util::read_file(argv[++i]);
      auto j = text ? json::parse(*text) : Result<Json>(fail(text.error()));
      if (!j || !j->is_object()) {
        std::cerr << "crest-harness: bad credentials file: " << (j ? "not a JSON object" : j.error()) << '\n';
        return 2;
      }
      seeded = std::move(*j);
    } else if ((a == "--endpoints" || a == "--ca") && i + 1 < argc) {
      const std::filesystem::path file = argv[++i];
      auto st = a == "--ca" ? net::read_ca_file(endpoints, file) : net::read_endpoints_file(endpoints, file);
      if (!st) {
        std::cerr << "crest-harness: " << st.error() << '\n';
        return 2;
      }
    } else {
      return usage();
    }
  }
  if (!seeded.empty() && !memory_credentials) return usage();
  if (memory_credentials) app::set_credential_backend(std::make_shared<test::FakeCredentials>());
  for (auto it = seeded.begin(); it != seeded.end(); ++it) {
    if (!it->is_string() || !app::keychain_set(it.key(), it->get<std::string>())) {
      std::cerr << "crest-harness: bad credentials file: entry " << it.key() << '\n';
      return 2;
    }
  }

  auto host = std::make_shared<app::HeadlessHost>(data_dir, 0, std::move(endpoints));
  host->on_event([](const app::HeadlessHost::Event& ev) {
    OJson line = OJson::object();
    line["event"] = ev.name;
    line["payload"] = parse_or_text(ev.payload_json);
    print_line(line);
  });
  app::AppHandle handle = host;
  boot::setup_or_exit(handle);

  std::mutex mu;
  std::condition_variable cv;
  std::size_t pending = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    OJson id;  // null: none given
    auto reply = [&mu, &cv, &pending](OJson id, const app::Reply& r) {
      OJson out = OJson::object();
      if (r)
        out["ok"] = parse_or_text(*r);
      else
        out["err"] = r.error();
      if (!id.is_null()) out["id"] = std::move(id);
      print_line(out);
      std::lock_guard lock(mu);
      --pending;
      cv.notify_all();
    };
    // The strict reader: a depth limit and a UTF-8 check before anything is copied or printed.
    auto parsed = json::parse(line);
    if (!parsed) {
      {
        std::lock_guard lock(mu);
        ++pending;
      }
      reply(nullptr, fail(util::format("invalid request line: {}", parsed.error())));
      continue;
    }
    Json req = std::move(*parsed);
    if (req.is_object() && req.contains("id")) id = *json::parse_ordered(json::dump_compact(req["id"]));
    {
      std::lock_guard lock(mu);
      ++pending;
    }
    if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
      reply(id, fail("invalid request: expected {\"cmd\": name, \"args\": {...}}"));
      continue;
    }
    std::string name = req["cmd"].get<std::string>();
    Json args = req.contains("args") ? std::move(req["args"]) : Json::object();
    bool handled = boot::command_table().invoke(handle, name, std::move(args), [reply, id](app::Reply r) { reply(id, r); });
    if (!handled) reply(id, fail(app::unknown_command_message(name)));
  }

  // End of input: let running commands answer, then stop.
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return pending == 0; });
  lock.unlock();
  host->runtime().stop();
  return 0;
}
