#include "support/loopback.h"

#include <algorithm>
#include <cctype>

namespace crest::test::loopback {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::unique_ptr<ssl::context> tls_context(const std::optional<CertKey>& cert) {
  const CertKey& ck = cert ? *cert : TestCa::get().loopback();
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
  tls->use_certificate_chain(asio::buffer(ck.cert_pem));
  tls->use_private_key(asio::buffer(ck.key_pem), ssl::context::pem);
  return tls;
}

std::uint16_t listen(tcp::acceptor& acceptor) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(ep.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen();
  return acceptor.local_endpoint().port();
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Request request_head(const boost::beast::http::request<boost::beast::http::string_body>& req) {
  Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return r;
}

}  // namespace crest::test::loopback
