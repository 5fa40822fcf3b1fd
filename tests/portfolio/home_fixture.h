#pragma once
// Points HOME at a temp folder for the test, so logs and exports never reach the real home.
#include <cstdlib>
#include <optional>
#include <string>

#include "support/host_fixture.h"
#include "support/temp_dir.h"

namespace crest::test {

class HomeFixture : public HostFixture {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("TZ", "UTC", 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  TempDir home_;
  std::optional<std::string> saved_;
};

}  // namespace crest::test
