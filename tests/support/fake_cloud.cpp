#include "support/fake_cloud.h"

#include "support/test_ca.h"

namespace crest::test {

FakeCloud::FakeCloud() : relay_(WsOptions{.tls = true, .http = [this](const Request& r) { return answer(r); }}) {}

net::Endpoints FakeCloud::endpoints() {
  net::Endpoints e;
  e.extra_ca_pem = TestCa::get().ca_pem();
  return e;
}

void FakeCloud::set_session_token(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

void FakeCloud::on(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mu_);
  scripted_[{std::move(method), std::move(path)}] = std::move(reply);
}

Reply FakeCloud::answer(const Request& r) {
  Reply reply;
  {
    std::lock_guard lock(mu_);
    seen_.push_back(r);
    if (auto it = scripted_.find({r.method, r.path}); it != scripted_.end()) reply = it->second;
    else if (r.method == "POST" && r.path == "/auth") reply = Reply::json(200, R"({"session_token":")" + token_ + "\"}");
    else reply = Reply::json(200, "{}");
  }
  cv_.notify_all();
  return reply;
}

std::vector<Request> FakeCloud::requests(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<Request> out;
  for (const auto& r : seen_)
    if (path.empty() || r.path == path) out.push_back(r);
  return out;
}

bool FakeCloud::wait_for(std::string_view path, std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] {
    std::size_t k = 0;
    for (const auto& r : seen_)
      if (path.empty() || r.path == path) ++k;
    return k >= n;
  });
}

}  // namespace crest::test
