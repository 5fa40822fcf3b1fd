// Build tool: compresses every file below a folder with brotli and writes a C++ table of them.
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
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  return "application/octet-stream";
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets DIST_DIR OUT_CPP\n";
    return 2;
  }
  const fs::path root = argv[1];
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
    std::vector<uint8_t> buf(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    size_t n = buf.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &n, buf.data())) {
      std::cerr << "embed_assets: compression failed for " << files[i] << "\n";
      return 1;
    }
    out << "const unsigned char a" << i << "[] = {";
    for (size_t j = 0; j < n; ++j) out << (j ? (j % 24 ? "," : ",\n") : "") << unsigned(buf[j]);
    out << "};\n";
    std::string rel = "/" + fs::relative(files[i], root).generic_string();
    table << "  {\"" << rel << "\", \"" << mime_of(files[i]) << "\", a" << i << ", " << n << "},\n";
  }
  out << "const EmbeddedAsset table[] = {\n" << table.str() << "};\n}  // namespace\n"
      << "std::span<const EmbeddedAsset> embedded_assets() { return table; }\n}  // namespace crest::app\n";
  // Write atomically so an interrupted build never leaves half a table.
  const fs::path dst = argv[2];
  fs::create_directories(dst.parent_path());
  const fs::path tmp = dst.string() + ".tmp";
  { std::ofstream f(tmp, std::ios::binary); f << out.str(); }
  fs::rename(tmp, dst);
  return 0;
}
