#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/kv_store.h"
#include "support/failing_fsync.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "watcher/store.h"

using namespace crest;

namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

long dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace

TEST(AtomicWrite, FoldersItCreatesAreTheUsersAlone) {
  test::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const auto file = tmp / "a" / "b" / "settings.json";
  ASSERT_TRUE(util::write_file_atomic(file, "{}"));
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(tmp.path()), 0755u);  // an existing folder keeps its mode

  ASSERT_TRUE(util::write_file_atomic(tmp / "plain", "x"));
  auto st = util::write_file_atomic(tmp / "plain" / "inner.json", "{}");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Not a directory");
}

TEST(AtomicWrite, TempFilesOfDeadProcessesAreRemoved) {
  test::TempDir tmp;
  const auto file = tmp / "rules.json";
  const long dead = dead_pid();
  const std::string mine = "rules.json.tmp-" + std::to_string(::getpid()) + "-3";
  const std::string live = "rules.json.tmp-1-0";  // init never exits
  const std::string stale = "rules.json.tmp-" + std::to_string(dead) + "-7";
  const std::string others[] = {"settings.json.tmp-" + std::to_string(dead) + "-1", "rules.json.tmp-x-1",
                                "rules.json.tmp-" + std::to_string(dead), "rules.json"};
  for (const auto& name : {mine, live, stale}) ASSERT_TRUE(util::write_file_atomic(tmp / name, "x"));
  for (const auto& name : others) ASSERT_TRUE(util::write_file_atomic(tmp / name, "x"));
  util::remove_stale_temps(file);
  EXPECT_FALSE(std::filesystem::exists(tmp / stale));
  for (const auto& name : {mine, live}) EXPECT_TRUE(std::filesystem::exists(tmp / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(tmp / name)) << name;

  // The stores clear their own as they open.
  const std::string left[] = {"rules.json.tmp-" + std::to_string(dead) + "-8", "settings.json.tmp-" + std::to_string(dead) + "-1"};
  for (const auto& name : left) ASSERT_TRUE(util::write_file_atomic(tmp / name, "x"));
  app::reset_stores_for_tests();
  ASSERT_TRUE(app::open_store_at(tmp / "settings.json"));
  ASSERT_TRUE(watcher::init_rules_store(tmp.path()));
  for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(tmp / name)) << name;
  watcher::reset_rules_store_for_tests();
  app::reset_stores_for_tests();
}

TEST(AppendFile, AppendsToWhatIsThereAndCreatesPrivately) {
  test::TempDir tmp;
  const auto file = tmp / "log.jsonl";
  ASSERT_TRUE(util::append_file(file, "a\n"));
  ASSERT_TRUE(util::append_file(file, "b\n", 0644));  // the mode counts only at creation
  EXPECT_EQ(util::read_file(file).value_or(""), "a\nb\n");
  EXPECT_EQ(mode_of(file), 0600u);

  auto st = util::append_file(tmp / "missing" / "log.jsonl", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "No such file or directory");
}

namespace {

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A failed flush of the new file leaves the old value, no temp file and no open descriptor; a failed flush of
// the folder comes after the rename, so the new value is the saved one (perhaps not yet durable).
TEST(AtomicWrite, FailedFlushesAgreeWithWhatIsOnDisk) {
  test::TempDir tmp;
  const auto file = tmp / "settings.json";
  ASSERT_TRUE(util::write_file_atomic(file, "old"));
  const std::size_t before = open_descriptors();
  {
    test::FsyncFailure failing(test::FailingFlush::File);
    for (int i = 0; i < 20; ++i) {
      auto st = util::write_file_atomic(file, "new");
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), "Input/output error");
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(util::read_file(file).value_or(""), "old");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
  {
    test::FsyncFailure failing(test::FailingFlush::Folder);
    EXPECT_TRUE(util::write_file_atomic(file, "new"));
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(util::read_file(file).value_or(""), "new");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
}

// Only regular files are read; a FIFO (no writer would ever come) and a folder are refused at once.
TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  test::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(tmp / "dir");
  const std::pair<std::string, std::string> cases[] = {
      {"fifo", "not a regular file"}, {"dir", "Is a directory"}, {"missing", "No such file or directory"}};
  const std::size_t before = open_descriptors();
  for (const auto& [name, why] : cases) {
    pid_t child = ::fork();  // a blocking open would hang this test: the child reports instead
    if (child == 0) {
      auto r = util::read_file(tmp / name);
      ::_exit(!r && r.error() == "cannot read " + (tmp / name).string() + ": " + why ? 0 : 1);
    }
    int status = -1;
    for (int i = 0; i < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
    if (::waitpid(child, &status, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << name << ": read_file blocked";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    auto r = util::read_file(tmp / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "cannot read " + (tmp / name).string() + ": " + why);
  }
  EXPECT_EQ(open_descriptors(), before);
}
