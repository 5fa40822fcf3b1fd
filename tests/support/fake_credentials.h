#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/credentials.h"

namespace crest::test {

// An in-memory credential store with failures on demand.
class FakeCredentials final : public app::CredentialBackend {
 public:
  Status open(std::string_view name) override;
  Result<std::optional<std::string>> read(std::string_view name) override;
  Status write(std::string_view name, std::string_view value) override;
  Status remove(std::string_view name) override;

  // Makes every operation on `name` fail with `description` (empty name: every entry).
  void fail_on(std::string name, std::string description);
  // The same for writes alone: the entry can still be read and removed.
  void fail_writes_on(std::string name, std::string description);
  void clear_failures();
  void clear();  // no entries, no failures
  std::map<std::string, std::string> entries() const;
  std::optional<std::string> value(const std::string& name) const;

 private:
  std::optional<std::string> failure(std::string_view name) const;
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::map<std::string, std::string, std::less<>> write_failures_;
};

// Installs a fresh FakeCredentials as the process-wide store for the scope; restores the real one after.
class ScopedFakeCredentials {
 public:
  ScopedFakeCredentials() : store_(std::make_shared<FakeCredentials>()) { app::set_credential_backend(store_); }
  ~ScopedFakeCredentials() { app::set_credential_backend(nullptr); }
  FakeCredentials* operator->() { return store_.get(); }
  FakeCredentials& operator*() { return *store_; }
  const std::shared_ptr<FakeCredentials>& ptr() const { return store_; }

 private:
  std::shared_ptr<FakeCredentials> store_;
};

}  // namespace crest::test
