#pragma once
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace crest::app {

// The one multi-threaded asynchronous runtime: every async command and background task runs here.
class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return *ctx_; }
  boost::asio::any_io_executor executor() { return ctx_->get_executor(); }
  // Stops the workers and joins them; pending tasks are dropped. Called on one of the workers (the last
  // hold on a host dropped by its own task), that one is left to end once its handler returns.
  void stop();

 private:
  // Shared with the workers, so a worker left to end still has its context.
  std::shared_ptr<boost::asio::io_context> ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace crest::app
