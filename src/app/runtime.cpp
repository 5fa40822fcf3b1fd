#include "app/runtime.h"

#include <algorithm>

namespace crest::app {

Runtime::Runtime(unsigned threads)
    : ctx_(std::make_shared<boost::asio::io_context>()), guard_(ctx_->get_executor()) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([ctx = ctx_] { ctx->run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  ctx_->stop();
  const auto self = std::this_thread::get_id();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == self) t.detach();
    else t.join();
  }
  threads_.clear();
}

}  // namespace crest::app
