// Saved-filter text as a client sends it: read as preferences, restored as a filter. Whatever
// restores must save and restore again to the same text.
#include <KelSift/Filter.h>
#include <KelSys/PreferencesStream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KelSys::PreferencesGroup base;
    KelSys::PreferencesStream::Parse(text, base);
    KelSift::Filter filter;
    filter.Restore(base);

    KelSys::PreferencesGroup saved;
    filter.Save(saved);
    const std::string once = KelSys::PreferencesStream::Format(saved);
    KelSys::PreferencesGroup reread;
    if (!KelSys::PreferencesStream::Parse(once, reread)) std::abort();
    KelSift::Filter again;
    if (!again.Restore(reread)) std::abort();
    KelSys::PreferencesGroup savedAgain;
    again.Save(savedAgain);
    if (KelSys::PreferencesStream::Format(savedAgain) != once) std::abort();
    return 0;
}
