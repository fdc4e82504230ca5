/*
 * Saves a string rule's operator in decimal and its text as UTF-8, then reads both back. The text
 * converts to and from the internal 16-bit string.
 */
#include <KelSift/StringRule.h>

#include <KelSys/PreferencesStream.h>
#include <KelSys/TextFunctions.h>

#include <charconv>
#include <string>

namespace KelSift {

void StringRule::Write(KelSys::PreferencesGroup& group) const {
    group.SetValue("Operator", std::to_string(operator_));
    group.SetValue("String", KelSys::ToUTF8(text_));
}

bool StringRule::Read(const KelSys::PreferencesGroup& group) {
    std::string opText;
    std::string text;
    if (!group.GetValue("Operator", opText) || !group.GetValue("String", text)) return false;
    std::int32_t op = 0;
    const char* end = opText.data() + opText.size();
    const auto [stop, error] = std::from_chars(opText.data(), end, op);
    // Trailing text such as "1x" fails, as does a value beyond int32. Any number in range is
    // accepted, even one outside Operator.
    if (error != std::errc() || stop != end) return false;
    const KelSys::uni16string converted = KelSys::FromUTF8(text);
    // A text that is not UTF-8 does not survive the round trip; it is no text anyone meant.
    if (KelSys::ToUTF8(converted) != text) return false;
    // The fields change only after every check passes, so a failed Read leaves the rule unchanged.
    operator_ = op;
    text_ = converted;
    return true;
}

std::unique_ptr<Rule> StringRule::Copy() const {
    return std::make_unique<StringRule>(*this);
}

}  // namespace KelSift
