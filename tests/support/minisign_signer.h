#pragma once
// A minisign key pair made at test time, signing like the minisign tool ("ED": over the BLAKE2b-512 hash).
#include <sodium.h>

#include <cstring>
#include <string>
#include <string_view>

#include "crypto/crypto.h"

namespace crest::test {

class MinisignSigner {
 public:
  MinisignSigner() {
    (void)sodium_init();
    crypto_sign_keypair(pk_, sk_);
    randombytes_buf(key_id_, sizeof key_id_);
  }
  ~MinisignSigner() { sodium_memzero(sk_, sizeof sk_); }

  // The two-line text form, and the base64 of it that the configuration holds.
  std::string public_key_text() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_), 8);
    raw.append(reinterpret_cast<const char*>(pk_), 32);
    return "untrusted comment: minisign public key test\n" + crypto::base64_encode(raw) + "\n";
  }
  std::string public_key_config() const { return crypto::base64_encode(public_key_text()); }

  // The default comment signs a 0.2.0 release, the version the updater tests publish.
  std::string sign(std::string_view data,
                   std::string_view trusted_comment = "timestamp:0\tfile:crest\tversion:0.2.0") const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk_);
    std::string line = "ED";
    line.append(reinterpret_cast<const char*>(key_id_), 8);
    line.append(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string global_in(reinterpret_cast<const char*>(sig), sizeof sig);
    global_in.append(trusted_comment);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_in.data()), global_in.size(),
                         sk_);
    return "untrusted comment: signature from minisign secret key\n" + crypto::base64_encode(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }

 private:
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id_[8];
};

}  // namespace crest::test
