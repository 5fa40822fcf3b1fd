#include "net/endpoints_file.h"

#include "json/codec.h"
#include "util/format.h"
#include "util/fs.h"

namespace crest::net {

Status read_endpoints_file(Endpoints& into, const std::filesystem::path& file) {
  auto text = util::read_file(file);
  if (!text) return fail(text.error());
  auto j = json::parse(*text);
  if (!j) return fail(util::format("bad endpoints file: {}", j.error()));
  if (!j->is_object()) return fail("bad endpoints file: not a JSON object");
  for (auto it = j->begin(); it != j->end(); ++it) {
    if (!it->is_string()) return fail(util::format("bad endpoints file: endpoint {} is not a string", it.key()));
    into.urls[it.key()] = it->get<std::string>();
  }
  return {};
}

Status read_ca_file(Endpoints& into, const std::filesystem::path& file) {
  auto text = util::read_file(file);
  if (!text) return fail(text.error());
  into.extra_ca_pem = std::move(*text);
  return {};
}

}  // namespace crest::net
