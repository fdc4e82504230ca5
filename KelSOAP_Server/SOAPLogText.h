// The form in which SOAP texts go into the log: ClientIDs cut to their first characters and
// the values of password parameters hidden.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KelSOAP {

// Only this much of a text is logged (the log cuts longer lines anyway).
inline constexpr std::size_t kMaxLoggedSOAPText = 16384;
// ClientIDs are credentials: logs show only this many of their first characters, in the
// texts logged here and in the job service's own lines.
inline constexpr std::size_t kClientIDLogLength = 8;

// Looks at the first kMaxLoggedSOAPText bytes only. A password parameter whose type lies
// beyond the cut is hidden too.
std::string MaskSOAPTextForLog(std::string_view text);

}  // namespace KelSOAP
