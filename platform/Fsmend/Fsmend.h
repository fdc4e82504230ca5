// Environment variables as UTF-8 text.
#pragma once

#include <optional>
#include <string>

// The value of the environment variable `name`, or nothing when it is not set. Bytes that
// are not valid UTF-8 come back as U+FFFD, so callers can hand the text on as it is.
// Safe from any thread as long as nobody changes the environment meanwhile.
std::optional<std::string> getenv_utf8(const char* name);
