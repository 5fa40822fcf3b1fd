#pragma once
// The updater: asks the update feed for a newer release, downloads it, checks its minisign signature against
// the configured key and puts the new executable in place of the running one.
//
// The feed URL answers the release manifest, one JSON object:
//   {
//     "version":   "0.2.0",             the release, MAJOR.MINOR.PATCH; offered only when newer than ours
//     "url":       "https://.../crest", the package: the new executable itself, fetched over HTTPS
//     "signature": "untrusted comment: ...\n...\ntrusted comment: ...\n...\n",
//                                        the package's minisign signature file, as text
//     "notes":     "..."                optional release notes
//   }
// Other keys are ignored, so later feeds may add some.
//
// Only prehashed ("ED") signatures by the configured key are accepted. The signed trusted comment must carry
// the release's version as one field "version:MAJOR.MINOR.PATCH", fields separated by a tab or a space:
//   trusted comment: timestamp:1767225600\tfile:crest\tversion:0.2.0
// A package installs only when that version equals the manifest's "version" and is newer than ours, so an
// older genuine package cannot be offered under a new number.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/result.h"

namespace crest::app {

struct UpdateManifest {
  std::string version;
  std::string url;
  std::string signature;
  std::string notes;
};

struct UpdaterOptions {
  std::string feed_url;
  std::string pubkey;  // minisign public key: base64 of its two-line text, the text, or the key line
  std::string current_version;
  std::filesystem::path executable;  // the file an install replaces
  std::string extra_ca_pem;          // tests
  std::chrono::milliseconds check_timeout{15000};
  std::chrono::milliseconds download_timeout{300000};
};

Result<UpdateManifest> parse_update_manifest(std::string_view text);
// Negative, zero or positive as a is older than, equal to or newer than b; an error names a text that is not
// MAJOR.MINOR.PATCH (a leading "v" is allowed).
Result<int> compare_versions(std::string_view a, std::string_view b);

class Updater {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  // The manifest when it offers a newer version than ours; none when it does not.
  boost::asio::awaitable<Result<std::optional<UpdateManifest>>> check() const;
  // Downloads the package, verifies it and installs it. Nothing is written unless the signature verifies,
  // and the running executable stays in place on any failure.
  boost::asio::awaitable<Status> download_and_install(UpdateManifest update) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  UpdaterOptions options_;
};

// Writes the new executable beside the old one (same folder, the old one's permissions) and renames it over.
Status install_executable(const std::filesystem::path& executable, std::string_view bytes);

// Replaces this process with a fresh start of `executable` and the same arguments; returns only on failure.
Status restart_process(const std::filesystem::path& executable, char** argv);

}  // namespace crest::app
