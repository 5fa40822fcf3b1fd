#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/crypto.h"

namespace crest::crypto {

namespace {

const unsigned char* bytes(std::string_view s) {
  // OpenSSL refuses a null key pointer even with length 0.
  static const unsigned char empty[1] = {0};
  return s.empty() ? empty : reinterpret_cast<const unsigned char*>(s.data());
}

// Fetched once: a fetch by name per call costs more than hashing a request.
const EVP_MD* md_sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
const EVP_MD* md_sha384() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  return md;
}
const EVP_MD* md_sha512() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return md;
}

struct MdCtx {
  EVP_MD_CTX* p = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(p); }
};

std::string digest(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
  MdCtx ctx;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx.p || EVP_DigestInit_ex2(ctx.p, md, nullptr) != 1 || EVP_DigestUpdate(ctx.p, bytes(a), a.size()) != 1 ||
      EVP_DigestUpdate(ctx.p, bytes(b), b.size()) != 1 || EVP_DigestFinal_ex(ctx.p, out, &len) != 1) {
    ERR_clear_error();
    return {};
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

// RFC 2104 over the cached digests; OpenSSL's one-shot HMAC() fetches its
// implementation by name on every call, which triples the cost of a signature.
std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  const std::size_t block = static_cast<std::size_t>(EVP_MD_get_block_size(md));
  std::string k = key.size() > block ? digest(md, key) : std::string(key);
  k.resize(block, '\0');
  std::string pad(block, '\0');
  for (std::size_t i = 0; i < block; ++i) pad[i] = static_cast<char>(k[i] ^ 0x36);
  std::string inner = digest(md, pad, data);
  for (std::size_t i = 0; i < block; ++i) pad[i] = static_cast<char>(k[i] ^ 0x5c);
  std::string out = digest(md, pad, inner);
  OPENSSL_cleanse(k.data(), k.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  return out;
}

}  // namespace

std::string sha256(std::string_view data) { return digest(md_sha256(), data); }
std::string sha512(std::string_view data) { return digest(md_sha512(), data); }
std::string hmac_sha256(std::string_view key, std::string_view data) { return hmac(md_sha256(), key, data); }
std::string hmac_sha384(std::string_view key, std::string_view data) { return hmac(md_sha384(), key, data); }
std::string hmac_sha512(std::string_view key, std::string_view data) { return hmac(md_sha512(), key, data); }

Result<std::string> random_bytes(std::size_t n) {
  if (n > 0x7fffffff) return fail("secure random generator failed: too many bytes asked");
  std::string out(n, '\0');
  if (n == 0) return out;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    ERR_clear_error();
    return fail("secure random generator failed");
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crest::crypto
