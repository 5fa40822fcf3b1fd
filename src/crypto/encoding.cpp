#include <array>
#include <cstdint>

#include "crypto/crypto.h"
#include "util/format.h"

namespace crest::crypto {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

constexpr Table make_table(const char* alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr Table kStdTable = make_table(kStd);
constexpr Table kUrlTable = make_table(kUrl);

// Texts name positions only: the input may be a secret.
std::string bad_char(std::size_t at) { return util::format("invalid base64: unexpected character at offset {}", at); }

}  // namespace

std::string base64_encode(std::string_view in, Alphabet alphabet, Padding padding) {
  const char* a = alphabet == Alphabet::url ? kUrl : kStd;
  const bool pad = padding != Padding::none;
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = p[i] << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text, Alphabet alphabet, Padding padding) {
  const Table& t = alphabet == Alphabet::url ? kUrlTable : kStdTable;
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  const std::size_t pads = text.size() - data_len;
  if (pads > 0 && padding == Padding::none) return fail(util::format("invalid base64: unexpected padding at offset {}", data_len));
  if (pads > 0 || padding == Padding::required) {
    if (text.size() % 4 != 0) return fail("invalid base64: length is not a multiple of 4");
    if (pads > 2) return fail(util::format("invalid base64: unexpected padding at offset {}", data_len));
    // Canonical padding: exactly what the last group's length calls for.
    if (pads != (4 - data_len % 4) % 4) return fail("invalid base64: wrong padding");
  }
  if (data_len % 4 == 1) return fail("invalid base64: length leaves a single character");

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    int v = t[static_cast<unsigned char>(text[i])];
    if (v < 0) return fail(bad_char(i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // The bits left over in the last character must be zero (one text, one value).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("invalid base64: non-zero trailing bits");
  return out;
}

namespace {
std::string hex(std::string_view in, const char* digits) {
  std::string out;
  out.reserve(in.size() * 2);
  for (unsigned char c : in) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hex_lower(std::string_view bytes) { return hex(bytes, "0123456789abcdef"); }
std::string hex_upper(std::string_view bytes) { return hex(bytes, "0123456789ABCDEF"); }

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("invalid hex: odd length");
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0) return fail(util::format("invalid hex: unexpected character at offset {}", i));
    if (lo < 0) return fail(util::format("invalid hex: unexpected character at offset {}", i + 1));
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string unescape_pem_newlines(std::string_view pem) {
  std::string out;
  out.reserve(pem.size());
  for (std::size_t i = 0; i < pem.size(); ++i) {
    if (pem[i] == '\\' && i + 1 < pem.size() && pem[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += pem[i];
    }
  }
  return out;
}

}  // namespace crest::crypto
