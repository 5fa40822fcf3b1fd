#pragma once
// A loopback plain-HTTP peer that answers every request with a 200 whose body never ends: the same chunk
// written again and again (no length, so the body would run to the connection's close) until the client
// goes away. For tests of limits applied while a reply is read.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace crest::test {

class EndlessServer {
 public:
  explicit EndlessServer(std::string chunk = std::string(64 * 1024, ' '));
  ~EndlessServer();
  EndlessServer(const EndlessServer&) = delete;
  EndlessServer& operator=(const EndlessServer&) = delete;

  std::string url(std::string_view path) const;  // "http://127.0.0.1:PORT" + path

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace crest::test
