#pragma once
// A headless host on a fresh data folder, with an in-memory credential store for the test's lifetime.
#include <memory>

#include <gtest/gtest.h>

#include "app/headless_host.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"

namespace crest::test {

class HostFixture : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedFakeCredentials creds_;
  app::AppHandle app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 1);
};

}  // namespace crest::test
