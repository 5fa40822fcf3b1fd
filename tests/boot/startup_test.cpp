#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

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
