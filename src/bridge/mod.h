#pragma once
// Starting the mobile bridge: once per process, its market feed loop and its server.
#include <cstdint>

#include "app/host.h"

namespace crest::bridge {

// The first call starts both tasks on the host's runtime. A later call makes a server that could not
// listen try again at once, on the port saved by then; a listening one stays as it is.
void start_bridge(const app::AppHandle& app, std::uint16_t port);

}  // namespace crest::bridge
