// The FTP client's readers of server text over arbitrary bytes: the listing parser (which may
// only fail with ErrorException), the reply reader's completeness test and reply split, and
// the PASV, size and PWD parsers.
#include <KelNet/Exception.h>
#include <KelNet/FTPConnectionImp.h>
#include <KelNet/FTPListParser.h>
#include <KelNet/FTPResponse.h>
#include <KelSys/DebugLog.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KelSys::DebugLog::LogToNowhere();
    const std::string text(reinterpret_cast<const char*>(data), size);

    try {
        for (const auto& entry : KelNet::ParseFTPListing(text)) {
            entry.GetName();
            entry.IsDirectory();
        }
    } catch (const KelNet::ErrorException&) {
    }
    std::tm time{};
    KelNet::ParseFTPTime(text, "%b %d %H:%M", time);
    KelNet::ParseFTPTime(text, "%m-%d-%Y %h:%M", time);
    KelNet::FindUnixListDate(text, 0, time);

    KelNet::IsCompleteFTPReply(text);
    KelNet::FTPResponse reply(text);
    std::string dotted;
    std::uint16_t port = 0;
    KelNet::ParsePassiveReply(reply.GetResponseText(), dotted, port);
    KelNet::ParsePassiveReply(text, dotted, port);
    KelNet::ParseAnnouncedSize(reply.GetResponseText());
    KelNet::ParseDirectoryReply(reply.GetResponseText());
    return 0;
}
