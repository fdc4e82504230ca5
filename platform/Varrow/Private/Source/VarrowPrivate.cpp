/*
 * Handles the version byte written first by each packed object and raises TK_ENotATicket with its
 * throw point set.
 */
#include "VarrowPrivate.h"

namespace Varrow {

void PackVersion(NQ_IPacking& packer) {
    packer.PackUInt8(kPackVersion);
}

void UnpackVersion(NQ_IUnpacking& unpacker, const char* className) {
    const uint8_t version = unpacker.UnpackUInt8();
    // Any version other than kPackVersion is refused and reported with the class name.
    if (version != kPackVersion) {
        ThrowNotATicket(
            std::string("Packed ") + className + " of unknown version " + std::to_string(version),
            __FILE__, __LINE__);
    }
}

void ThrowNotATicket(const std::string& message, const char* file, int line) {
    TK_ENotATicket e{NQ_TString(message)};
    e.NQ_SetThrowPoint(file, line);
    throw e;
}

}  // namespace Varrow
