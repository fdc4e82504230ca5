#pragma once

#include <string>

// For tests only: an extra CA file that every later transfer trusts in place of the
// system's bundle file (the system's CA folder stays in use). Empty switches it off.
// Never taken from the environment; the system's CA store is never changed.
namespace transferkit::testing {

void SetExtraCAFile(const std::string& path);

}  // namespace transferkit::testing
