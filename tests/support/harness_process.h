#pragma once
// crest-harness as a child process: request lines go to its standard input, everything it prints goes to a
// file the test reads while it runs.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace crest::test {

// Next to the test executable; tests skip when it is not built.
std::filesystem::path harness_path();

class HarnessProcess {
 public:
  // Starts it on `data_dir` with in-memory credentials and the endpoints file; pid() is 0 when that failed.
  HarnessProcess(const std::filesystem::path& data_dir, const std::filesystem::path& endpoints_file,
                 std::filesystem::path out_file);
  ~HarnessProcess();
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool send(std::string_view lines);
  std::string output() const;
  // Closes its input and waits for it; true when it exited with status 0.
  bool finish();

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  std::filesystem::path out_;
};

}  // namespace crest::test
