#pragma once

#include <KelNet/FTPFileInfo.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace KelNet {

// Reads LIST replies in the Unix form (permissions first, "Jan 15 10:30" or "Jan 15  2018")
// and the DOS form ("01-15-18  10:30PM  <DIR>  name" or a size in place of <DIR>). A line that
// cannot be read fails the whole listing with an ErrorException (code 0) named
// "Unsupported FTP server (...)".

// The entries of every LF-ended line; a last line without LF is not read.
std::vector<FTPFileInfo> ParseFTPListing(const std::string& listing);

// False for a line that holds no entry (empty, "total ..."); throws for one it cannot read.
bool ParseFTPListLine(const std::string& line, FTPFileInfo& entry);

// The position just after the Unix date field found from `start`, with `time` filled.
std::optional<std::size_t> FindUnixListDate(const std::string& line, std::size_t start,
                                            std::tm& time);

// Reads `text` by `format` (tokens %b %d %H %M %h %m %Y, delimiters " ;:,./-"); false leaves
// `time` untouched.
bool ParseFTPTime(const std::string& text, const std::string& format, std::tm& time);

// The next token of `text` between the delimiters; `text` loses what came before the
// delimiter that ends the token.
std::string NextTimeToken(std::string& text, const std::string& delimiters);

}  // namespace KelNet
