// Address lists and their header form, server replies, and encoded words and quoted-printable
// text: arbitrary input never crashes, and what is written reads back to what went in.
#include <transferkit/NetCode.h>
#include <transferkit/Private/Source/MailText.h>

#include "MailCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace mailtext = transferkit::mailtext;

namespace {

// Turns a failed property into a crash that the fuzzer reports.
void Check(bool condition) {
    if (!condition) std::abort();
}

void AddressLists(std::string_view text) {
    std::vector<mailtext::AddressEntry> entries;
    std::string error;
    // A refused list must come with an error text. An accepted one must format, parse again to the
    // same addresses, and survive folding.
    if (!mailtext::ParseAddressList(text, entries, error)) {
        Check(!error.empty());
        return;
    }
    const std::string formatted = mailtext::FormatAddressList(entries);
    std::vector<mailtext::AddressEntry> again;
    Check(mailtext::ParseAddressList(formatted, again, error));
    Check(mailtext::AddressesOf(again) == mailtext::AddressesOf(entries));
    const std::string folded = mailtext::FoldHeader("To", formatted);
    std::string unfolded = folded;
    // Erasing two characters removes only "\r\n" and keeps the folding space after it.
    for (auto at = unfolded.find("\r\n "); at != std::string::npos; at = unfolded.find("\r\n "))
        unfolded.erase(at, 2);
    // Long encoded names are split into several words, so the unfolded text may differ; the
    // addresses may not.
    Check(unfolded.rfind("To:", 0) == 0 && unfolded.size() >= 5);
    // After unfolding, the only CR or LF left is the final "\r\n", so no line break leaked into
    // the header.
    Check(unfolded.compare(unfolded.size() - 2, 2, "\r\n") == 0);
    Check(unfolded.find_first_of("\r\n") == unfolded.size() - 2);
    // substr(3, size - 5) drops "To:" and the final "\r\n". The size >= 5 check above keeps this
    // length from underflowing.
    Check(mailtext::ParseAddressList(unfolded.substr(3, unfolded.size() - 5), again, error));
    Check(mailtext::AddressesOf(again) == mailtext::AddressesOf(entries));
}

void Replies(std::string_view text) {
    mailtext::ReplyLog log;
    std::size_t start = 0;
    // Using <= feeds one empty line for empty input and an empty last line after a trailing "\n".
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        log.TakeLine(text.substr(start, end - start));
        start = end + 1;
    }
    // The failure code is either 0 or in 400–999; the reply text stays within its limit.
    Check(log.FailureCode() == 0 || (log.FailureCode() >= 400 && log.FailureCode() <= 999));
    Check(log.FailureText().size() <= mailtext::kReplyTextLimit);
}

void Words(std::string_view bytes) {
    // Valid UTF-8 is labelled UTF-8 and anything else ISO-8859-1, so every byte string is legal in
    // its charset.
    const bool utf8 = mailcheck::IsWholeUtf8(bytes);
    const std::string charset = utf8 ? "UTF-8" : "ISO-8859-1";
    const std::string word =
        "=?" + charset + "?Q?" + transferkit::NetCode::EncodeHeaderQ(bytes) + "?=";
    const std::string folded = mailtext::FoldHeader("Subject", word);
    std::string decoded;
    for (const auto& line : mailcheck::Lines(folded)) {
        Check(line.size() <= mailtext::kHeaderLineLimit);
        // The first line starts with "Subject: " (9 characters). Each later line starts with one
        // folding character, which substr(1) drops.
        const std::string body = line.rfind("Subject: ", 0) == 0 ? line.substr(9) : line.substr(1);
        Check(body.size() <= mailtext::kEncodedWordLimit);
        std::string piece;
        Check(mailcheck::DecodeQWord(body, charset, piece));
        // Each decoded piece must itself be whole UTF-8, so folding never splits a character
        // between words.
        if (utf8) Check(mailcheck::IsWholeUtf8(piece));
        decoded += piece;
    }
    Check(decoded == bytes);
    const std::string body = transferkit::NetCode::EncodeQuotedPrintable(bytes);
    for (const auto& line : mailcheck::Lines(body)) Check(line.size() <= 76);
    // The quoted-printable round trip is only compared when the input has no "\n".
    if (bytes.find('\n') == std::string_view::npos)
        Check(mailcheck::DecodeQuotedPrintable(body) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte picks the mode and the rest is the text. For example, data[0] = 5 gives 5 % 3
    // = 2, so the default branch runs Words.
    switch (data[0] % 3) {
        case 0:
            AddressLists(text);
            break;
        case 1:
            Replies(text);
            break;
        default:
            Words(text);
            break;
    }
    return 0;
}
