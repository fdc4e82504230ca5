// Packed tickets from a peer: unpacking fails with a ticket exception or gives
// a ticket that packs to the same bytes and can be written and checked.
#include <Varrow/TK_TTicketFile.h>
#include <Varrow/Varrow.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view packed(reinterpret_cast<const char*>(data), size);
    TK_TTicketFile file;
    try {
        file.ticket = TK_TTicket::Unpack(packed);
    } catch (const TK_ETicketException&) {
        return 0;
    }
    const std::string again = file.ticket.Pack();
    if (TK_TTicket::Unpack(again).Pack() != again) __builtin_trap();
    file.Check();
    try {
        TK_TTicketFile::Parse(file.ToText(), {}, "again");
    } catch (const NQ_EException&) {
        // Deeper than a file may be, or text that is no UTF-8: refused cleanly.
    }
    return 0;
}
