#include "crypto/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "crypto/crypto.h"

namespace crest::crypto {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Result<MinisignKey> parse_key_line(std::string_view line) {
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail("not a minisign public key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  std::string decoded;
  if (!text.starts_with(kUntrusted) && text.size() > 56) {
    auto d = base64_decode(text);
    if (!d) return fail("not a minisign public key");
    decoded = std::move(*d);
    text = decoded;
  }
  auto lines = split_lines(text);
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) return parse_key_line(lines[1]);
  if (lines.size() == 1) return parse_key_line(lines[0]);
  return fail("not a minisign public key");
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_text, std::string_view data) {
  if (sodium_init() < 0) return fail("the signature library cannot start");
  auto lines = split_lines(signature_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("the signature is not a minisign signature");
  if (sig->compare(0, 2, "ED") != 0) return fail("the signature is not a prehashed (\"ED\") signature");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail("the package was signed by another key");

  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                     0);
  if (crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.public_key.data()) != 0)
    return fail("the package does not match its signature");

  // The trusted comment is bound to the signature, so it cannot be swapped for another file's.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.public_key.data()) != 0)
    return fail("the trusted comment does not match its signature");
  return std::string(comment);
}

}  // namespace crest::crypto
