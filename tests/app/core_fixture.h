#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "app/command_table.h"
#include "app/headless_host.h"
#include "app/kv_store.h"
#include "app/pause.h"
#include "boot/command_table.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace crest::test {

// A headless host over a fresh data folder, with the in-memory credential store.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::reset_stores_for_tests();
    app::set_pause_flag(false);
    host_ = std::make_shared<app::HeadlessHost>(dir_.path());
    app_ = host_;
  }
  void TearDown() override {
    app::set_pause_flag(false);
    app::reset_stores_for_tests();
  }

  // Runs a command through the process table and waits for its one answer.
  app::Reply call(std::string_view name, const char* args_json = "{}") {
    std::promise<app::Reply> p;
    auto f = p.get_future();
    bool handled = boot::command_table().invoke(app_, name, Json::parse(args_json),
                                               [&p](app::Reply r) { p.set_value(std::move(r)); });
    if (!handled) return fail(app::unknown_command_message(name));
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
    return f.get();
  }

  Json ok(std::string_view name, const char* args_json = "{}") {
    auto r = call(name, args_json);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? Json::parse(*r) : Json();
  }

  void write(const std::string& file, std::string_view text) {
    ASSERT_TRUE(util::write_file_atomic(dir_ / file, text));
    app::reset_stores_for_tests();  // the next open reads the file again
  }

  std::string read(const std::string& file) {
    auto t = util::read_file(dir_ / file);
    return t ? *t : std::string();
  }

  TempDir dir_;
  ScopedFakeCredentials creds_;
  std::shared_ptr<app::HeadlessHost> host_;
  app::AppHandle app_;
};

}  // namespace crest::test
