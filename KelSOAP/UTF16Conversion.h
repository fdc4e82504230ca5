#pragma once

#include <KelSys/Uni16.h>

#include <string>

namespace KelSOAP {

// SOAP strings travel and are kept as UTF-8; names and texts of the system are uni16.
std::string Uni16ToUTF8String(const KelSys::uni16string& text);
// Allocates the UTF-8 buffer (the caller deletes it with delete[]) and returns the
// conversion's result (bytes written, or below 0 on failure).
int Uni16ToUTF8Buffer(const KelSys::uni16string& text, char*& out);
KelSys::uni16string UTF8ToUni16String(const std::string& text);

}  // namespace KelSOAP
