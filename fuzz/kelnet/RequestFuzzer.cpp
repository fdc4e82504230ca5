// ParseRequest over arbitrary bytes, the head reader and the default analyzer on every prefix,
// and the Basic credentials of whatever request results.
#include <KelNet/Exception.h>
#include <KelNet/HTTPRequest.h>
#include <KelNet/HTTPRequestHead.h>
#include <KelNet/Private/Source/HTTPText.h>
#include <KelSys/DebugLog.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KelSys::DebugLog::LogToNowhere();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::unique_ptr<KelNet::HTTPRequest> request(KelNet::ParseRequest(text));
        if (request) {
            request->GetAuthentication();
            request->GetUserName();
            request->GetPassword();
            request->GetHeader().GetContentLength();
        }
    } catch (const KelNet::ErrorException&) {
    }
    KelNet::HTTP10Analyzer analyzer;
    const std::size_t step = size > 256 ? size / 64 : 1;
    for (std::size_t n = 0; n <= size; n += step) {
        const std::string prefix = text.substr(0, n);
        try {
            analyzer.IsComplete(prefix);
        } catch (const KelNet::ErrorException&) {
        }
        // A head ends within its bound, with its empty line, and announces no negative length.
        const KelNet::HTTPRequestHead head(prefix);
        if (head.IsComplete()) {
            if (head.GetLength() > KelNet::HTTPRequestHead::kMaxLength || head.GetLength() < 4 ||
                head.GetLength() > prefix.size() ||
                (prefix[head.GetLength() - 3] != '\n' && prefix[head.GetLength() - 2] != '\n')) {
                __builtin_trap();
            }
        } else if (head.GetContentLength() != -1 || head.HasWholeBody(prefix.size())) {
            __builtin_trap();
        }
        if (head.GetContentLength() < -1) __builtin_trap();
        head.HasRequestLine();
    }
    // Credentials survive a round trip.
    KelNet::HTTPRequest built(KelNet::HTTPRequest::kPost);
    const std::string user = text.substr(0, text.find_first_of(std::string(":\0", 2)));
    const std::string password = text.substr(0, text.find('\0'));
    built.SetAuthentication(KelNet::HTTPRequest::kBasic, user, password);
    if (built.GetUserName() != user || built.GetPassword() != password) __builtin_trap();
    return 0;
}
