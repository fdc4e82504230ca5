#include <Fsmend/Fsmend.h>

#include <KelSys/TextFunctions.h>

#include <cstdlib>

std::optional<std::string> getenv_utf8(const char* name) {
    if (name == nullptr || *name == '\0') return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // A round trip through UTF-16 replaces every invalid sequence.
    return KelSys::ToUTF8(KelSys::FromUTF8(value));
}
