#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace crest::app {

// One file of the built interface, stored brotli-compressed in the binary.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js", ...
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedAsset> embedded_assets();

// One file of the built-in configuration (config/), stored as it is.
struct EmbeddedFile {
  std::string_view name;  // "app.json", "icons/32x32.png", ...
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedFile> builtin_config_files();

}  // namespace crest::app
