#pragma once
// Runs one coroutine to completion on a fresh io_context: test::run(client->send(req)).
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace crest::test {

// Throws (failing the test) when the coroutine does not finish within the bound. Idle connections pooled
// during the run belong to its io_context and close with it.
template <class T>
T run(boost::asio::awaitable<T> task, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  boost::asio::io_context ctx;
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) error = e;
    else out.emplace(std::move(value));
  });
  ctx.run_for(bound);
  if (error) std::rethrow_exception(error);
  if (!out) throw std::runtime_error("test::run: the coroutine did not finish in time");
  return std::move(*out);
}

inline void run(boost::asio::awaitable<void> task, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  boost::asio::io_context ctx;
  bool done = false;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  ctx.run_for(bound);
  if (error) std::rethrow_exception(error);
  if (!done) throw std::runtime_error("test::run: the coroutine did not finish in time");
}

}  // namespace crest::test
