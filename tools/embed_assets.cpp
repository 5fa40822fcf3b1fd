// Build tool: writes a C++ table of every file below a folder.
//   embed_assets DIST_DIR OUT_CPP            the built interface, each file brotli-compressed
//   embed_assets --config CONFIG_DIR OUT_CPP the built-in configuration files, stored as they are
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string mime_of(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  return "application/octet-stream";
}

// Keys are written into a C++ string literal: refuse names that would need escaping.
static bool plain_key(const std::string& k) {
  return std::all_of(k.begin(), k.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

static void write_bytes(std::ostringstream& out, std::size_t i, const unsigned char* data, std::size_t n) {
  out << "const unsigned char a" << i << "[] = {";
  for (std::size_t j = 0; j < n; ++j) out << (j ? (j % 24 ? "," : ",\n") : "") << unsigned(data[j]);
  if (n == 0) out << "0";
  out << "};\n";
}

int main(int argc, char** argv) {
  const bool config = argc == 4 && std::string(argv[1]) == "--config";
  if (argc != 3 && !config) {
    std::cerr << "usage: embed_assets [--config] DIR OUT_CPP\n";
    return 2;
  }
  const fs::path root = argv[config ? 2 : 1];
  const fs::path dst = argv[config ? 3 : 2];
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "#include \"app/assets.h\"\nnamespace crest::app {\nnamespace {\n";
  std::ostringstream table;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
      std::cerr << "embed_assets: cannot read " << files[i] << "\n";
      return 1;
    }
    const std::string rel = fs::relative(files[i], root).generic_string();
    if (!plain_key(rel)) {
      std::cerr << "embed_assets: file name needs escaping: " << files[i] << "\n";
      return 1;
    }
    if (config) {
      write_bytes(out, i, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
      table << "  {\"" << rel << "\", a" << i << ", " << raw.size() << "},\n";
      continue;
    }
    std::vector<uint8_t> buf(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    size_t n = buf.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &n, buf.data())) {
      std::cerr << "embed_assets: compression failed for " << files[i] << "\n";
      return 1;
    }
    write_bytes(out, i, buf.data(), n);
    table << "  {\"/" << rel << "\", \"" << mime_of(files[i]) << "\", a" << i << ", " << n << "},\n";
  }
  if (config) {
    out << "const EmbeddedFile table[] = {\n" << table.str() << "};\n}  // namespace\n"
        << "std::span<const EmbeddedFile> builtin_config_files() { return table; }\n}  // namespace crest::app\n";
  } else {
    out << "const EmbeddedAsset table[] = {\n" << table.str() << "};\n}  // namespace\n"
        << "std::span<const EmbeddedAsset> embedded_assets() { return table; }\n}  // namespace crest::app\n";
  }
  // Write atomically so an interrupted build never leaves half a table.
  fs::create_directories(dst.parent_path());
  const fs::path tmp = dst.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << out.str();
    if (!f.flush()) {
      std::cerr << "embed_assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, dst);
  return 0;
}
