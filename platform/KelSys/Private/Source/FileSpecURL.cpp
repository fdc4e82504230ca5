/*
 * Parses, rebuilds, resolves and converts URLs, keeping the scheme, user info, host, port, raw
 * path, query and fragment in separate fields. Parse fills those fields and sets valid_; ToString
 * joins them back, and the other methods work on the raw percent-encoded path. MakeAbsoluteFrom
 * resolves relative references against a base. MapToFileSpec and MapFromFileSpec translate between
 * local specs and URLs that lie under a folder URL. ConvertToFileSpec tries the local file system
 * first and then each share point's URLs.
 */
#include <KelSys/FileSpecURL.h>
#include <KelSys/SharePoint.h>
#include <KelSys/TextFunctions.h>

#include <algorithm>
#include <cctype>

namespace KelSys {

namespace {

bool IsSchemeChar(char c, bool first) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return !first &&
           (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 3986 unreserved characters, sub-delimiters, ':', '@' and '/'. '%' is absent, so a literal
// percent sign gets encoded.
bool IsPathChar(unsigned char c) {
    return std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                  std::string_view::npos;
}

// Keeps empty pieces. "" gives [""], "/a" gives ["", "a"] and "a/" gives ["a", ""].
std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// RFC 3986 5.2.4, for reference resolution.
std::string RemoveDotSegments(std::string_view input) {
    std::vector<std::string_view> out;
    bool absolute = !input.empty() && input[0] == '/';
    // For "/a/b/../c/./", the parts are a, b, .., c, . and "". ".." drops b, and the final empty
    // part keeps the trailing '/', so the result is "/a/c/". ".." never climbs above the start:
    // "/a/../.." becomes "/".
    std::vector<std::string_view> parts = SplitPath(absolute ? input.substr(1) : input);
    bool trailingSlash = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        bool last = i + 1 == parts.size();
        if (part == ".") {
            trailingSlash = last;
        } else if (part == "..") {
            if (!out.empty()) out.pop_back();
            trailingSlash = last;
        } else {
            out.push_back(part);
            trailingSlash = false;
        }
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i) {
        if (i) result += '/';
        result += out[i];
    }
    if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
    return result;
}

// Host names compare case-insensitively, and the port must match as well.
bool SameHost(const FileSpecURL& a, const FileSpecURL& b) {
    std::string hostA = Lower(a.GetHost());
    std::string hostB = Lower(b.GetHost());
    if (a.GetProtocol() == "file") {
        // "file:///x" and "file://localhost/x" name the same machine.
        if (hostA == "localhost") hostA.clear();
        if (hostB == "localhost") hostB.clear();
    }
    return hostA == hostB && a.GetPort() == b.GetPort();
}

}  // namespace

FileSpecURL::FileSpecURL(std::string_view text) {
    valid_ = Parse(text);
}

FileSpecURL::FileSpecURL(const uni16string& text) {
    valid_ = Parse(ToUTF8(text));
}

void FileSpecURL::MakeInvalid() noexcept {
    *this = FileSpecURL();
}

bool FileSpecURL::Parse(std::string_view text) {
    // The length limit caps the work done on hostile input.
    if (text.empty() || text.size() > kMaxURLLength) return false;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;  // no spaces or control characters
    }
    // scheme
    size_t colon = text.find(':');
    size_t firstDelimiter = text.find_first_of("/?#");
    // A colon counts as the scheme separator only if it comes before any '/', '?' or '#', so
    // "a/b:c" has no scheme and is parsed as a path.
    if (colon != std::string_view::npos && colon > 0 &&
        (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        std::string_view scheme = text.substr(0, colon);
        bool ok = true;
        for (size_t i = 0; i < scheme.size(); ++i) ok = ok && IsSchemeChar(scheme[i], i == 0);
        if (!ok) return false;
        scheme_ = Lower(scheme);
        text.remove_prefix(colon + 1);
    }
    // fragment and query
    size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        hasFragment_ = true;
        fragment_ = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    size_t question = text.find('?');
    if (question != std::string_view::npos) {
        hasQuery_ = true;
        query_ = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    // authority
    if (text.substr(0, 2) == "//") {
        hasAuthority_ = true;
        text.remove_prefix(2);
        size_t slash = text.find('/');
        std::string_view authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
        // Splitting at the last '@' lets the user info itself contain '@'.
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            userInfo_ = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        std::string_view hostPart = authority;
        std::string_view portPart;
        // A bracketed (IPv6) host is cut at ']', so its inner colons are not read as the port
        // separator.
        if (!authority.empty() && authority[0] == '[') {
            size_t close = authority.find(']');
            if (close == std::string_view::npos) return false;
            hostPart = authority.substr(0, close + 1);
            std::string_view rest = authority.substr(close + 1);
            if (!rest.empty()) {
                if (rest[0] != ':') return false;
                portPart = rest.substr(1);
            }
        } else {
            size_t portColon = authority.rfind(':');
            if (portColon != std::string_view::npos) {
                hostPart = authority.substr(0, portColon);
                portPart = authority.substr(portColon + 1);
            }
        }
        if (!portPart.empty()) {
            // At most 5 digits keeps the arithmetic within int before the range check. For
            // example, "65536" is refused.
            if (portPart.size() > 5) return false;
            int port = 0;
            for (char c : portPart) {
                if (c < '0' || c > '9') return false;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return false;
            port_ = port;
        }
        // A ":" left in an unbracketed host would read back as a port.
        if (hostPart.find(':') != std::string_view::npos && hostPart.substr(0, 1) != "[") {
            return false;
        }
        host_ = std::string(hostPart);
    }
    path_ = std::string(text);
    // A path after an authority must be empty or start with '/'.
    if (hasAuthority_ && !path_.empty() && path_[0] != '/') return false;
    return true;
}

std::string FileSpecURL::ToString() const {
    if (!valid_) return std::string();
    std::string out;
    if (!scheme_.empty()) {
        out += scheme_;
        out += ':';
    }
    if (hasAuthority_) {
        out += "//";
        if (!userInfo_.empty()) {
            out += userInfo_;
            out += '@';
        }
        out += host_;
        // A negative port means none was given, so no ":port" is written.
        if (port_ >= 0) {
            out += ':';
            out += std::to_string(port_);
        }
    }
    out += path_;
    if (hasQuery_) {
        out += '?';
        out += query_;
    }
    if (hasFragment_) {
        out += '#';
        out += fragment_;
    }
    return out;
}

uni16string FileSpecURL::GetFullPath() const {
    return FromUTF8(ToString());
}

void FileSpecURL::SetProtocol(std::string_view scheme) {
    if (!valid_) return;
    scheme_ = Lower(scheme);
}

std::string FileSpecURL::GetDecodedPath() const {
    return Decode(path_);
}

std::string FileSpecURL::Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded. "%4" or "%zz" is copied through
        // literally.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string FileSpecURL::EncodePath(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        unsigned char u = static_cast<unsigned char>(c);
        if (IsPathChar(u)) {
            out += c;
        } else {
            out += '%';
            // Uppercase hex, so a space becomes "%20" and '%' becomes "%25".
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        }
    }
    return out;
}

bool FileSpecURL::GetDecodedSegments(std::vector<std::string>& segments) const {
    segments.clear();
    for (std::string_view raw : SplitPath(path_)) {
        std::string segment = Decode(raw);
        // A decoded segment containing '/' (from "%2F") or NUL would change how the path splits,
        // so the whole decode is refused.
        if (segment.find('/') != std::string::npos || segment.find('\0') != std::string::npos) {
            return false;
        }
        segments.push_back(std::move(segment));
    }
    return true;
}

bool FileSpecURL::MakeAbsoluteFrom(const FileSpecURL& base) {
    if (!valid_) return false;
    if (!scheme_.empty()) return true;
    if (!base.valid_ || base.scheme_.empty()) return false;
    FileSpecURL result;
    result.valid_ = true;
    result.scheme_ = base.scheme_;
    if (hasAuthority_) {
        result.hasAuthority_ = true;
        result.userInfo_ = userInfo_;
        result.host_ = host_;
        result.port_ = port_;
        result.path_ = RemoveDotSegments(path_);
        result.hasQuery_ = hasQuery_;
        result.query_ = query_;
    } else {
        result.hasAuthority_ = base.hasAuthority_;
        result.userInfo_ = base.userInfo_;
        result.host_ = base.host_;
        result.port_ = base.port_;
        if (path_.empty()) {
            result.path_ = base.path_;
            // An empty path keeps the base's path, and the base's query too unless this reference
            // has its own.
            result.hasQuery_ = hasQuery_ || base.hasQuery_;
            result.query_ = hasQuery_ ? query_ : base.query_;
        } else {
            if (path_[0] == '/') {
                result.path_ = RemoveDotSegments(path_);
            } else {
                std::string merged;
                if (base.hasAuthority_ && base.path_.empty()) {
                    merged = "/" + path_;
                } else {
                    // Everything after the base's last '/' is replaced. This is why a folder base
                    // needs a trailing slash.
                    size_t slash = base.path_.rfind('/');
                    merged = (slash == std::string::npos ? std::string()
                                                         : base.path_.substr(0, slash + 1)) +
                             path_;
                }
                result.path_ = RemoveDotSegments(merged);
            }
            result.hasQuery_ = hasQuery_;
            result.query_ = query_;
        }
    }
    result.hasFragment_ = hasFragment_;
    result.fragment_ = fragment_;
    *this = std::move(result);
    return true;
}

bool FileSpecURL::MakeAbsoluteFrom(const FileSpec& folder) {
    if (!folder.IsValid()) return false;
    FileSpec asFolder = folder;
    // Marking the spec as a folder makes FromFileSpec add the trailing '/', so a relative name
    // resolves inside the folder rather than beside it.
    asFolder.SetMadeAsFolder(true);
    return MakeAbsoluteFrom(FromFileSpec(asFolder));
}

bool FileSpecURL::MapToFileSpec(FileSpec& spec, const FileSpecURL& folderURL, bool asFolder) const {
    if (!valid_ || !folderURL.valid_ || !spec.IsValid() || IsRelative() || folderURL.IsRelative()) {
        return false;
    }
    if (scheme_ != folderURL.scheme_ || !SameHost(*this, folderURL)) return false;
    std::vector<std::string> mine;
    std::vector<std::string> theirs;
    if (!GetDecodedSegments(mine) || !folderURL.GetDecodedSegments(theirs)) return false;
    // The folder URL's own segments, without empty ones (a trailing "/").
    std::vector<std::string> prefix;
    for (std::string& segment : theirs) {
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (prefix.empty()) return false;
            prefix.pop_back();
            continue;
        }
        prefix.push_back(std::move(segment));
    }
    size_t matched = 0;
    size_t index = 0;
    while (matched < prefix.size() && index < mine.size()) {
        // Empty segments from doubled or leading slashes are skipped, so "//srv/share" still
        // matches.
        if (mine[index].empty()) {
            ++index;
            continue;
        }
        if (mine[index] != prefix[matched]) return false;
        ++matched;
        ++index;
    }
    if (matched < prefix.size()) return false;
    // The rest, resolved without ever climbing above the folder.
    std::vector<std::string> rest;
    for (; index < mine.size(); ++index) {
        const std::string& segment = mine[index];
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // A ".." that would leave the folder fails the mapping.
            if (rest.empty()) return false;
            rest.pop_back();
            continue;
        }
        rest.push_back(segment);
    }
    FileSpec result = spec;
    for (const std::string& segment : rest) {
        if (!result.ToChild(std::string_view(segment), true)) return false;
    }
    result.SetMadeAsFolder(asFolder);
    spec = result;
    return true;
}

bool FileSpecURL::MapFromFileSpec(const FileSpec& file, const FileSpec& folder,
                                  const FileSpecURL& folderURL) {
    // Builds the URL for file by appending its encoded path below folder to folderURL. The query
    // and fragment of folderURL are dropped, and a folder result ends in '/'.
    if (!file.IsValid() || !folder.IsValid() || !folderURL.valid_ || !file.IsInside(folder)) {
        return false;
    }
    std::string below = file.GetFullPathUTF8().substr(folder.GetFullPathUTF8().size());
    // With "/" as the folder, the general cut would keep the whole path after "/", so only the
    // leading '/' is removed.
    if (folder.GetFullPathUTF8() == "/") below = file.GetFullPathUTF8().substr(1);
    if (!below.empty() && below[0] == '/') below.erase(0, 1);
    FileSpecURL result = folderURL;
    result.hasQuery_ = false;
    result.query_.clear();
    result.hasFragment_ = false;
    result.fragment_.clear();
    if (!below.empty()) {
        if (result.path_.empty() || result.path_.back() != '/') result.path_ += '/';
        result.path_ += EncodePath(below);
    }
    if (file.IsAFolder() && (result.path_.empty() || result.path_.back() != '/'))
        result.path_ += '/';
    *this = std::move(result);
    return true;
}

FileSpecURL FileSpecURL::FromFileSpec(const FileSpec& file, std::string_view host) {
    if (!file.IsValid()) return FileSpecURL();
    std::string path = EncodePath(file.GetFullPathUTF8());
    // A valid spec always has a non-empty path, so back() has a character to look at.
    if ((file.IsAFolder() || file.IsMadeAsFolder()) && path.back() != '/') path += '/';
    return FileSpecURL("file://" + std::string(host) + path);
}

FileSpec FileSpecURL::ConvertToFileSpec(bool mustExist) const {
    if (!valid_ || IsRelative()) return FileSpec();
    FileSpec result;
    if (scheme_ == "file") {
        std::string host = Lower(host_);
        // Only an empty host, "localhost" or this machine's own name maps straight to the local
        // file system.
        if (!host.empty() && host != "localhost" && host != Lower(GetLocalHostName())) {
            // A file on another machine: only through a share point.
        } else {
            FileSpec root("/", true);
            FileSpecURL rootURL("file:///");
            FileSpecURL local = *this;
            local.host_.clear();
            local.port_ = -1;
            // Mapping under "/" turns the URL's decoded segments into a local path, and a trailing
            // '/' in the URL requests a folder spec.
            if (local.MapToFileSpec(root, rootURL, !path_.empty() && path_.back() == '/')) {
                result = root;
            }
        }
    }
    if (!result.IsValid()) {
        std::string host = GetLocalHostName();
        uni16string host16 = FromUTF8(host_.empty() ? host : host_);
        // Takes the first share point URL under which this URL maps. With no host, the local host
        // name is used for the lookup.
        for (const SharePoint& share : GetSharePoints()) {
            for (const FileSpecURL& url : GetURLs(share, host16)) {
                FileSpec candidate = share.folder;
                if (MapToFileSpec(candidate, url, !path_.empty() && path_.back() == '/')) {
                    result = candidate;
                    break;
                }
            }
            if (result.IsValid()) break;
        }
    }
    if (result.IsValid() && mustExist && !result.DoesExist()) return FileSpec();
    return result;
}

}  // namespace KelSys
