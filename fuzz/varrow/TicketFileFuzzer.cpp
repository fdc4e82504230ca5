// Ticket files from outside: reading fails cleanly or gives a ticket that can
// be written, read again, checked and packed without loss.
#include <Varrow/TK_TTicketFile.h>
#include <Varrow/Varrow.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TK_TTicketFileOptions options;
    options.variables["SITE"] = "/srv/site";
    TK_TTicketFile file;
    try {
        file = TK_TTicketFile::Parse(text, options, "fuzz");
    } catch (const NQ_EException&) {
        return 0;
    }
    file.Check();
    const std::string packed = file.ticket.Pack();
    // Packing is exact: packing the unpacked ticket gives the same bytes.
    if (TK_TTicket::Unpack(packed).Pack() != packed) __builtin_trap();
    try {
        const TK_TTicketFile again = TK_TTicketFile::Parse(file.ToText(), options, "again");
        again.Check();
    } catch (const NQ_EException&) {
        // What was read must be writable and readable again.
        __builtin_trap();
    }
    return 0;
}
