#pragma once
// Minisign public keys and detached signatures (Ed25519 over the BLAKE2b-512 of the file, the "ED" form).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace crest::crypto {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Reads a public key in its two-line text form ("untrusted comment: ...", then the key line), in base64 of
// that text (the form the configuration carries), or as the bare key line.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Checks a signature file's text (four lines) over `data`: the prehashed algorithm, the key id, the
// signature over the file and the global signature over the trusted comment; gives the trusted comment.
// The error says which part failed. "Ed" signatures over the bare file are refused: one would make the
// 64-byte digest that a genuine "ED" signature covers pass as the file.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_text, std::string_view data);

}  // namespace crest::crypto
