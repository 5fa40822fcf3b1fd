#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "util/result.h"

namespace crest::app {

// Every entry lives under this service in the OS credential store.
inline constexpr std::string_view kCredentialService = "com.zorve.crest";

// The store's description of a failure while the keyring holding the entries is locked.
inline constexpr std::string_view kCredentialStoreLocked =
    "Platform secure storage failure: the keyring is locked; unlock it and try again";

// One OS credential store. Errors are the store's own descriptions; the keychain_* functions wrap them.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // Checks that an entry of this name can be addressed at all.
  virtual Status open(std::string_view name) = 0;
  // nullopt: no such entry (not an error). An entry the store holds locked is kCredentialStoreLocked.
  virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
  virtual Status write(std::string_view name, std::string_view value) = 0;
  // A missing entry counts as removed; one left in place because it is locked fails as read does.
  virtual Status remove(std::string_view name) = 0;
};

// The Secret Service (libsecret) store used in production.
std::shared_ptr<CredentialBackend> secret_service_backend();

// Process-wide store switch for tests and the harness; nullptr restores the Secret Service.
void set_credential_backend(std::shared_ptr<CredentialBackend> backend);
std::shared_ptr<CredentialBackend> credential_backend();

// Some value, or nullopt when the entry does not exist.
Result<std::optional<std::string>> keychain_get(std::string_view name);
// True exactly when keychain_get would give a value; every failure reads as false.
bool keychain_has(std::string_view name);
Status keychain_set(std::string_view name, std::string_view value);
// A missing entry counts as deleted.
Status keychain_delete(std::string_view name);

// The 27 entry names the credential commands accept and report, in their fixed order.
const std::vector<std::string>& credential_names();

// Moves the entries of the legacy plain-text "vault.json" into the credential store, each only where the
// store holds none (a value there was saved since, so it is newer, and the file's is dropped). The file keeps
// just the entries that failed, for the next start,
// and is removed once none is left. Never fails; problems are written to stderr with "vault: ".
void migrate_legacy_vault(const AppHandle& app);

}  // namespace crest::app
