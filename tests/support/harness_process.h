#pragma once
// crest-harness as a child process: JSON lines on its stdin, its stdout collected in a file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/fs.h"

namespace crest::test {

inline std::filesystem::path harness_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "crest-harness";
}

class HarnessProcess {
 public:
  // With `err`, its stderr goes to that file too.
  HarnessProcess(const std::filesystem::path& out, std::vector<std::string> args, const std::filesystem::path& err = {})
      : out_(out) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    std::string exe = harness_path().string();
    argv.push_back(exe.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    in_ = fds[1];
  }
  ~HarnessProcess() { finish(); }

  // One request line, or several that already end in newlines.
  bool send(const std::string& line) {
    std::string l = line.ends_with('\n') ? line : line + "\n";
    bool ok = write(in_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    EXPECT_TRUE(ok);
    return ok;
  }
  std::string output() const { return util::read_file(out_).value_or(""); }
  std::size_t count(const std::string& needle) const {
    auto text = output();
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }
  bool wait_for(const std::string& needle, std::size_t n = 1) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count(needle) < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The first output line that holds the needle, waiting for it.
  std::string line_with(const std::string& needle) const {
    if (!wait_for(needle)) return {};
    auto text = output();
    auto pos = text.find(needle);
    auto start = text.rfind('\n', pos);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, text.find('\n', pos) - start);
  }
  // kill -9: no chance to flush or tidy up, as in a crash or power cut.
  void kill_now() {
    if (in_ < 0) return;
    ::kill(pid_, SIGKILL);
    close(in_);
    in_ = -1;
    waitpid(pid_, &status_, 0);
  }
  int finish() {
    if (in_ >= 0) {
      close(in_);
      in_ = -1;
      waitpid(pid_, &status_, 0);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = 0;
};

}  // namespace crest::test
