#pragma once

namespace KelNet::Detail {

// How many MimeParser::ParseMessage calls are running on this thread.
int MimeNestingDepth();

}  // namespace KelNet::Detail
