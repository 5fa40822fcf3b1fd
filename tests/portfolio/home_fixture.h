#pragma once
// Points HOME at a temp folder for the test, so logs and exports never reach the real home.
#include <cstdlib>
#include <optional>
#include <string>

#include "support/host_fixture.h"
#include "support/temp_dir.h"

namespace crest::test {

class ScopedHome {
 public:
  ScopedHome() {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("TZ", "UTC", 1);
  }
  ~ScopedHome() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  const std::filesystem::path& path() const { return home_.path(); }

 private:
  TempDir home_;
  std::optional<std::string> saved_;
};

class HomeFixture : public HostFixture {
 protected:
  ScopedHome home_;
};

}  // namespace crest::test
