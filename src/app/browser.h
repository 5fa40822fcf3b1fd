#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace crest::app {

// Hands an http(s) URL to the desktop's URL handler without waiting for it. Anything that is not an
// http or https URL is refused (the handler would otherwise open files or read it as an option).
// A handler that cannot be started is reported on stderr with the URL; that is not an error.
Status open_in_browser(std::string_view url);

// The check open_in_browser applies.
Status check_browser_url(std::string_view url);

// Starts program with args (no shell) and reaps it in the background; the error is the system's text.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The program that opens URLs ("xdg-open"); tests point it at a recorder. Empty restores the default.
void set_url_handler_program(std::string program);

}  // namespace crest::app
