// A preset wildcard and an entry name: the wildcard's expression always compiles (every
// expression character is escaped) and matching it ends, at worst with Boost's complexity
// error.
#include <tickets/DV_TLookupParameters.h>

#include <KelSys/DebugLog.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
        return true;
    }();
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const NQ_TString wildcard(input.substr(0, split));
    const NQ_TString name(split == std::string::npos ? std::string() : input.substr(split + 1));
    boost::wregex expression;
    try {
        expression = MakeEntryExpression(WildcardToRegex(wildcard));
    } catch (const std::exception&) {
        std::abort();  // an escaped wildcard that does not compile
    }
    try {
        const bool matched = boost::regex_match(name.Wide(), expression);
        // The literal part of the wildcard (without "*" and "?") always matches itself.
        std::wstring literal;
        for (const wchar_t c : wildcard.Wide()) {
            if (c != L'*' && c != L'?') literal += c;
        }
        if (literal == wildcard.Wide() && !boost::regex_match(literal, expression)) std::abort();
        (void)matched;
    } catch (const std::runtime_error&) {
        // Too complex to match: the listing logs it and answers false.
    }
    return 0;
}
