#include "app/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "util/format.h"

extern char** environ;

namespace crest::app {

namespace {

std::mutex g_mu;
std::string g_program;

std::string handler_program() {
  std::lock_guard lock(g_mu);
  return g_program.empty() ? std::string("xdg-open") : g_program;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Status check_browser_url(std::string_view url) {
  if (!starts_with_nocase(url, "https://") && !starts_with_nocase(url, "http://"))
    return fail(util::format("Only http and https links can be opened: {}", url));
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return fail("The link contains control characters and was not opened.");
  return {};
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(std::strerror(rc));
  // Reap it whenever it ends so no zombie is left; nobody waits for the result.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Status open_in_browser(std::string_view url) {
  if (auto st = check_browser_url(url); !st) return st;
  std::string u(url);
  if (auto st = spawn_detached(handler_program(), {u}); !st)
    std::cerr << util::format("could not open the browser: {}\nopen this address by hand:\n{}\n", st.error(), u);
  return {};
}

void set_url_handler_program(std::string program) {
  std::lock_guard lock(g_mu);
  g_program = std::move(program);
}

}  // namespace crest::app
