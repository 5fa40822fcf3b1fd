#include "support/harness_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "util/fs.h"

extern char** environ;

namespace crest::test {

std::filesystem::path harness_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "crest-harness";
}

HarnessProcess::HarnessProcess(const std::filesystem::path& data_dir, const std::filesystem::path& endpoints_file,
                               std::filesystem::path out_file)
    : out_(std::move(out_file)) {
  int in[2];
  if (pipe(in) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string exe = harness_path().string(), dir = data_dir.string(), mem = "--memory-credentials",
              ep = "--endpoints", ep_file = endpoints_file.string();
  char* argv[] = {exe.data(), dir.data(), mem.data(), ep.data(), ep_file.data(), nullptr};
  if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  stdin_ = in[1];
}

HarnessProcess::~HarnessProcess() { (void)finish(); }

bool HarnessProcess::send(std::string_view lines) {
  return stdin_ >= 0 && write(stdin_, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
}

std::string HarnessProcess::output() const { return util::read_file(out_).value_or(""); }

bool HarnessProcess::finish() {
  if (stdin_ >= 0) {
    close(stdin_);
    stdin_ = -1;
  }
  if (pid_ == 0) return false;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace crest::test
