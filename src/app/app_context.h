#pragma once
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "util/result.h"

namespace crest::app {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the data folder and the credential service
  std::string package_name;
  std::string company;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // asset key without its leading "/"
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct UpdateFeed {
  std::vector<std::string> endpoints;  // HTTPS, ".../latest.json"
  std::string pubkey;                  // minisign public key, base64 of its two-line text form
};

// The page's own origin: assets are served under it, and only its pages may call the core.
inline constexpr std::string_view kAppScheme = "crest";
inline constexpr std::string_view kAppHost = "app";

// The built-in configuration and the embedded interface, built once at start-up.
struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::vector<std::string> icons;  // config file names; the first is the window icon (32 x 32 RGBA PNG)
  UpdateFeed updater;
  // Host facilities ("area:command") each window's page may use; the core's own commands are always allowed.
  std::map<std::string, std::vector<std::string>, std::less<>> permissions;
  std::span<const EmbeddedAsset> assets;
  std::span<const EmbeddedFile> files;

  const WindowConfig* window(std::string_view label) const;
  bool allows(std::string_view window_label, std::string_view permission) const;
  const EmbeddedAsset* find_asset(std::string_view key) const;
  // The bytes of a configuration file ("icons/32x32.png").
  std::optional<std::string_view> file(std::string_view name) const;
};

// Reads "app.json" from `files` and checks it against `files` and `assets`; every error names what is wrong.
Result<AppContext> make_app_context(std::span<const EmbeddedFile> files, std::span<const EmbeddedAsset> assets);
// The same over the tables compiled into this program.
Result<AppContext> build_app_context();

// The asset's file, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// "crest://app/index.html" for "index.html".
std::string app_url(std::string_view page);
// True for a URI of the app's own origin.
bool is_app_uri(std::string_view uri);
// The asset key ("/assets/x.js") a URI of the app's origin asks for, without query or fragment;
// none for any other URI.
std::optional<std::string> asset_key(std::string_view uri);
// Sent with every asset: the page loads nothing from outside its own origin.
std::string_view content_security_policy();

}  // namespace crest::app
