#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "net/endpoints.h"
#include "util/result.h"

namespace crest::app {

// What the core needs of the application host: the window host and the headless test host implement it.
class Host {
 public:
  virtual ~Host() = default;
  // The per-application data folder (not created by this call).
  virtual Result<std::filesystem::path> data_dir() const = 0;
  // Sends an event with a JSON payload (JSON text) to every window.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // The runtime's executor (one multi-threaded io_context).
  virtual boost::asio::any_io_executor executor() = 0;
  // Outside endpoints; empty in production (every caller then uses its real default).
  virtual const net::Endpoints& endpoints() const = 0;
};

// The cloneable application handle passed to steps, tasks and handlers.
using AppHandle = std::shared_ptr<Host>;

inline Status emit_json(const AppHandle& app, std::string_view event, const OJson& payload) {
  return app->emit(event, payload.dump());
}

}  // namespace crest::app
