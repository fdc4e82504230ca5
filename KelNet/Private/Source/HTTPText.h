#pragma once

#include <KelNet/HTTPRequest.h>
#include <KelNet/HTTPResponse.h>

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

namespace KelNet {

// Text forms of requests and responses.
void WriteRequest(std::ostream& os, const HTTPRequest& request);
// Exact method words "HEAD", "GET", "POST", "PUT"; null for any other.
HTTPRequest* CreateRequest(const std::string& methodWord);
// Reads the request line (and the header); null when it is not a request line. Lines longer
// than kMaxRequestLineLength are refused.
HTTPRequest* ReadRequestLine(std::istream& is, bool withHeader);
// A whole request, body included; null when the text does not parse.
HTTPRequest* ParseRequest(const std::string& received);
HTTPRequest* ParseRequest(const char* data, std::size_t size);
void WriteResponse(std::ostream& os, const HTTPResponse& response);

constexpr std::size_t kMaxRequestLineLength = 1023;

}  // namespace KelNet
