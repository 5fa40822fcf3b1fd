#pragma once
// Starting the mobile bridge: once per process, its market feed loop and its server.
#include <cstdint>

#include "app/host.h"

namespace crest::bridge {

// The first call starts both tasks on the host's runtime; later calls (any port) do nothing.
void start_bridge(const app::AppHandle& app, std::uint16_t port);

}  // namespace crest::bridge
