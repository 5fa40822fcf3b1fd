#pragma once
#include <string>
#include <vector>

namespace crest::test {

struct CertKey {
  std::string cert_pem;  // the leaf certificate
  std::string key_pem;   // its private key (PKCS#8)
};

// A certificate authority made at test time (EC P-256), one per process.
// Trust it with `HttpClientOptions::extra_ca_pem = TestCa::get().ca_pem()`.
class TestCa {
 public:
  static const TestCa& get();

  const std::string& ca_pem() const { return ca_pem_; }
  // For 127.0.0.1, ::1 and localhost.
  const CertKey& loopback() const { return loopback_; }
  // For a name no test connects to ("wrong-host.invalid"): a host-name check must refuse it.
  const CertKey& wrong_host() const { return wrong_host_; }
  // A leaf for the given DNS names and IP addresses, signed by this CA.
  CertKey issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) const;

  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

 private:
  TestCa();
  void* ca_key_ = nullptr;   // EVP_PKEY*
  void* ca_cert_ = nullptr;  // X509*
  std::string ca_pem_;
  CertKey loopback_;
  CertKey wrong_host_;
};

}  // namespace crest::test
