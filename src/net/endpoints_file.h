#pragma once
#include <filesystem>

#include "net/endpoints.h"
#include "util/result.h"

namespace crest::net {

// The test tools' endpoint files: a JSON object of name -> URL, and a PEM file with a CA to trust.
Status read_endpoints_file(Endpoints& into, const std::filesystem::path& file);
Status read_ca_file(Endpoints& into, const std::filesystem::path& file);

}  // namespace crest::net
