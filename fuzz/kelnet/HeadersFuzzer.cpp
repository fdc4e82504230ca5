// Header lines: ParseHeaders and MimeHeader::InputFromStream over arbitrary bytes.
#include <KelNet/Exception.h>
#include <KelNet/MimeHeader.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

// Only ErrorException is expected from either reader; any other exception leaves the harness
// uncaught and ends the run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> fields;
    try {
        // Each reader gets its own stream, so both start from the first byte instead of where
        // ParseHeaders stopped.
        std::istringstream in(text);
        KelNet::ParseHeaders(in, fields);
    } catch (const KelNet::ErrorException&) {
    }
    try {
        std::istringstream in(text);
        KelNet::MimeHeader header;
        in >> header;
        // The typed accessors must cope with any value.
        header.GetContentType();
        header.GetContentSubType();
        header.GetBoundary();
        header.GetContentLength();
        header.GetContentID();
        header.GetContentTransferEncoding();
        // Changing the type and then writing runs the writer on a header whose other fields all
        // came from arbitrary input.
        header.SetContentType(KelNet::MimeHeader::kMultipart);
        std::ostringstream out;
        out << header;
    } catch (const KelNet::ErrorException&) {
    }
    return 0;
}
