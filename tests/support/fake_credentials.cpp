#include "support/fake_credentials.h"

namespace crest::test {

std::optional<std::string> FakeCredentials::failure(std::string_view name) const {
  if (auto it = failures_.find(name); it != failures_.end()) return it->second;
  if (auto it = failures_.find(std::string_view{}); it != failures_.end()) return it->second;
  return std::nullopt;
}

Status FakeCredentials::open(std::string_view name) {
  if (name.empty()) return fail("Attribute user is invalid: empty entry name");
  return {};
}

Result<std::optional<std::string>> FakeCredentials::read(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto f = failure(name)) return fail(*f);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Status FakeCredentials::write(std::string_view name, std::string_view value) {
  std::lock_guard lock(mu_);
  if (auto f = failure(name)) return fail(*f);
  if (auto it = write_failures_.find(name); it != write_failures_.end()) return fail(it->second);
  entries_.insert_or_assign(std::string(name), std::string(value));
  return {};
}

Status FakeCredentials::remove(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto f = failure(name)) return fail(*f);
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  return {};
}

void FakeCredentials::fail_on(std::string name, std::string description) {
  std::lock_guard lock(mu_);
  failures_.insert_or_assign(std::move(name), std::move(description));
}

void FakeCredentials::fail_writes_on(std::string name, std::string description) {
  std::lock_guard lock(mu_);
  write_failures_.insert_or_assign(std::move(name), std::move(description));
}

void FakeCredentials::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  failures_.clear();
  write_failures_.clear();
}

void FakeCredentials::clear_failures() {
  std::lock_guard lock(mu_);
  failures_.clear();
  write_failures_.clear();
}

std::map<std::string, std::string> FakeCredentials::entries() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

std::optional<std::string> FakeCredentials::value(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace crest::test
