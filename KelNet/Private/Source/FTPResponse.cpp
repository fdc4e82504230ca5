#include <KelNet/FTPResponse.h>

#include <cstdlib>

namespace KelNet {

FTPResponse::FTPResponse(const std::string& text) {
    SetResponse(text);
}

FTPResponse::~FTPResponse() = default;

bool FTPResponse::SetResponse(const std::string& text) {
    mData = text;
    const auto blank = text.find(' ');
    if (blank == std::string::npos) return true;
    // strtol reads as atol does, but clamps what would overflow.
    SetResponseCode(std::strtol(text.substr(0, blank).c_str(), nullptr, 10));
    const auto end = text.find_first_of("\r\n", blank + 1);
    if (end != std::string::npos) SetResponseText(text.substr(blank + 1, end - blank - 1));
    return true;
}

void FTPResponse::ResetResponse() {
    InternetResponse::ResetResponse();
    mData.clear();
}

bool IsCompleteFTPReply(const std::string& text) {
    if (text.size() < 4 || text[3] != '-') return true;
    const std::string code = text.substr(0, 3);
    // Lines end at LF, CR LF or a lone CR; the first line is the one that opened the reply.
    std::size_t pos = text.find_first_of("\r\n");
    std::string last;
    while (pos != std::string::npos && pos < text.size()) {
        const std::size_t start = text.find_first_not_of("\r\n", pos);
        if (start == std::string::npos) break;
        const std::size_t end = text.find_first_of("\r\n", start);
        last = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pos = end;
    }
    return last.size() >= 4 && last.compare(0, 3, code) == 0 && last[3] == ' ';
}

}  // namespace KelNet
