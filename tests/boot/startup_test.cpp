#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>

#include "app/core_fixture.h"
#include "app/settings.h"
#include "boot/startup.h"
#include "watcher/store.h"

using namespace crest;
using namespace crest::app;
using namespace crest::boot;
using crest::test::CoreTest;

TEST_F(CoreTest, SetupLoadsPauseAndImportsVault) {
  write("settings.json", R"({"paused":true,"mobile_enabled":false})");
  write("vault.json", R"({"kraken_api_key":"k"})");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(app_));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pause_flag());
  EXPECT_EQ(watcher::rules_store_path().value_or(""), dir_ / "rules.json");
  EXPECT_EQ(creds_->value("kraken_api_key").value_or(""), "k");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "vault.json"));
}

TEST(Setup, CreatesTheDataFolderAndSurvivesADamagedVault) {
  crest::test::TempDir root;
  crest::test::ScopedFakeCredentials creds;
  reset_stores_for_tests();
  auto host = std::make_shared<HeadlessHost>(root / "nested" / "data");
  EXPECT_TRUE(setup(host));
  EXPECT_TRUE(std::filesystem::is_directory(root / "nested" / "data"));

  ASSERT_TRUE(util::write_file_atomic(root / "nested" / "data" / "vault.json", "{oops"));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(setup(host));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("incomplete"), std::string::npos);
}

TEST(Setup, UncreatableDataFolderStopsStartUp) {
  crest::test::TempDir root;
  crest::test::ScopedFakeCredentials creds;
  ASSERT_TRUE(util::write_file_atomic(root / "file", "x"));
  auto host = std::make_shared<HeadlessHost>(root / "file" / "data");
  auto st = setup(host);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());

  auto unknown = std::make_shared<HeadlessHost>(std::filesystem::path());
  EXPECT_EQ(setup(unknown).error(), "unknown path");

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(setup_or_exit(host), testing::ExitedWithCode(101), "Failed to setup app: ");
}

TEST(ContextThread, EightMiBStackAndFailures) {
  std::size_t stack = 0;
  int rc = build_on_context_thread([&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_GE(stack, 8u * 1024 * 1024);

  testing::internal::CaptureStderr();
  EXPECT_EQ(build_on_context_thread([] { throw std::runtime_error("bad asset table"); }), 101);
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("context failed during creation"), std::string::npos) << err;
  EXPECT_NE(err.find("bad asset table"), std::string::npos) << err;
}

namespace {

std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

// A host started by setup and let go; its runtime is gone once its last handle is.
void start_and_drop(const std::filesystem::path& dir) {
  auto host = std::make_shared<HeadlessHost>(dir, 4);
  ASSERT_TRUE(setup(host));
  // Let every task started by setup reach its first wait.
  std::promise<void> ran;
  boost::asio::post(host->executor(), [&ran] { ran.set_value(); });
  ran.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

TEST(Setup, EveryTaskEndsWithItsHostAndItsThreadsAreJoined) {
  crest::test::TempDir root;
  crest::test::ScopedFakeCredentials creds;
  reset_stores_for_tests();
  testing::internal::CaptureStderr();
  start_and_drop(root / "data");  // process-wide state made once
  const auto before = thread_count();
  for (int i = 0; i < 50; ++i) start_and_drop(root / "data");
  // A last hold let go on a runtime thread ends that thread shortly after.
  for (int i = 0; i < 500 && thread_count() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(thread_count(), before);
  watcher::reset_rules_store_for_tests();
}
