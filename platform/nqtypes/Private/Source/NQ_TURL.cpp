/*
 * Parses and builds URLs made of protocol, user, password, host, port and path, and turns local
 * file paths into file URLs. The text constructor splits scheme, authority and path and
 * percent-decodes each part, and ToString puts them back together, encoding them when asked. Name,
 * Parent, Contains and RelativePath work on the normalised segment list from Segments. NQ_Pack
 * writes the six fields in a fixed order, and NQ_Unpack reads them in the same order.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TSocket.h>
#include <nqtypes/NQ_TURL.h>

#include <KelSys/TextFunctions.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <climits>
#include <ostream>
#include <vector>

NQ_DEFINE_CLASS(NQ_TURL, "NQ_TURL", NQ_TObject)

namespace {
// Longer text is rejected, and the error quotes only its first 64 characters.
constexpr std::size_t kMaxURLLength = 64 * 1024;

[[noreturn]] void ThrowBadURL(const std::string& text) {
    NQ_THROW(NQ_EException(NQ_TString("Not a valid URL: ") + NQ_TString(text)));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes one URL part; the whole text is passed only for the error message. An escape
// needs two hex digits, so "%4" at the end or "%G1" throws, and "%00" throws as well.
std::string Decode(const std::string& s, const std::string& whole) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size()) ThrowBadURL(whole);
            const int h = HexValue(s[i + 1]), l = HexValue(s[i + 2]);
            if (h < 0 || l < 0) ThrowBadURL(whole);
            const char c = static_cast<char>(h * 16 + l);
            if (c == '\0') ThrowBadURL(whole);
            out += c;
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Keeps letters, digits, "-._~" and the characters in keep, and writes other bytes as '%' plus two
// upper-case hex digits, so a space becomes "%20" and each byte of a multi-byte UTF-8 character is
// escaped on its own.
std::string Encode(const std::string& s, const char* keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr("-._~", c) || std::strchr(keep, c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool IEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Lexical normal form: no empty, "." or ".." parts; ".." above the root stays at the root.
std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (cur.empty() || cur == ".") {
        } else if (cur == "..") {
            if (!out.empty()) out.pop_back();
        } else {
            out.push_back(cur);
        }
        cur.clear();
    };
    for (char c : path) {
        if (c == '/')
            flush();
        else
            cur += c;
    }
    flush();
    return out;
}

std::string Join(const std::vector<std::string>& segs) {
    std::string p;
    for (const auto& s : segs) {
        p += '/';
        p += s;
    }
    // No segments give the root "/"; otherwise each segment gets one leading slash and there is no
    // trailing slash.
    return p.empty() ? "/" : p;
}
}  // namespace

NQ_TURL::NQ_TURL(const NQ_TString& text) {
    const std::string& t = text.Utf8();
    if (t.empty()) return;
    if (t.size() > kMaxURLLength) ThrowBadURL(t.substr(0, 64) + "...");
    std::size_t colon = std::string::npos;
    // A scheme is a letter followed by letters, digits, '+', '-' or '.', ending in ':'; text
    // without one is treated as a local path. A single letter qualifies, so "C:x" gets protocol
    // "c".
    if (std::isalpha(static_cast<unsigned char>(t[0]))) {
        std::size_t i = 1;
        while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '+' ||
                                t[i] == '-' || t[i] == '.'))
            ++i;
        if (i < t.size() && t[i] == ':') colon = i;
    }
    if (colon == std::string::npos) {
        *this = LocalToURL(text);
        return;
    }
    std::string proto = t.substr(0, colon);
    for (auto& c : proto) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    mProtocol = NQ_TString(proto);
    std::string rest = t.substr(colon + 1);
    if (rest.compare(0, 2, "//") == 0) {
        rest.erase(0, 2);
        const std::size_t slash = rest.find('/');
        std::string auth = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        // The last '@' ends the user info, and the first ':' inside it separates the user from the
        // password.
        const std::size_t at = auth.rfind('@');
        if (at != std::string::npos) {
            const std::string ui = auth.substr(0, at);
            auth.erase(0, at + 1);
            const std::size_t c = ui.find(':');
            mUser = NQ_TString(Decode(ui.substr(0, c), t));
            if (c != std::string::npos) mPassword = NQ_TString(Decode(ui.substr(c + 1), t));
        }
        std::string host = auth;
        std::size_t portColon = std::string::npos;
        if (!auth.empty() && auth[0] == '[') {
            const std::size_t close = auth.find(']');
            if (close == std::string::npos) ThrowBadURL(t);
            host = auth.substr(0, close + 1);
            if (close + 1 < auth.size()) {
                if (auth[close + 1] != ':') ThrowBadURL(t);
                portColon = close + 1;
            }
        } else {
            portColon = auth.rfind(':');
            if (portColon != std::string::npos) host = auth.substr(0, portColon);
        }
        // At most five digits and at most 65535; an empty port after the colon sets port 0.
        if (portColon != std::string::npos) {
            const std::string p = auth.substr(portColon + 1);
            if (p.size() > 5) ThrowBadURL(t);
            unsigned v = 0;
            for (char ch : p) {
                if (!std::isdigit(static_cast<unsigned char>(ch))) ThrowBadURL(t);
                v = v * 10 + static_cast<unsigned>(ch - '0');
            }
            if (v > 65535) ThrowBadURL(t);
            mPort = static_cast<uint16_t>(v);
        }
        mHost = NQ_TString(Decode(host, t));
    }
    // Without an authority everything after the scheme colon is the path, so "mailto:a@b" keeps
    // "a@b" as its path.
    mPath = NQ_TString(Decode(rest, t));
}

NQ_TURL::NQ_TURL(const NQ_TURL& folder, const NQ_TString& name) : NQ_TURL(folder.Child(name)) {}

NQ_TURL NQ_TURL::LocalToURL(const NQ_TString& localPath) {
    std::string p = localPath.Utf8();
    // A relative path is joined to the working directory, or to "/" when getcwd fails; the path is
    // kept as given, without normalising or decoding.
    if (p.empty() || p[0] != '/') {
        char buf[PATH_MAX];
        const std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
        p = p.empty() ? cwd : cwd + "/" + p;
    }
    NQ_TURL u;
    u.mProtocol = NQ_TString("file");
    u.mPath = NQ_TString(p);
    return u;
}

NQ_TString NQ_TURL::ToString(bool escaped) const {
    std::string out = mProtocol.Utf8() + ":";
    const bool hasAuthority = !mHost.Empty() || mProtocol == "file" || !mUser.Empty() || mPort;
    if (hasAuthority) {
        out += "//";
        if (!mUser.Empty())
            out += (escaped ? Encode(mUser.Utf8(), "!$&'()*+,;=") : mUser.Utf8()) + "@";
        out += mHost.Utf8();
        if (mPort != 0) {
            out += ':';
            out += std::to_string(mPort);
        }
    }
    out += escaped ? Encode(mPath.Utf8(), "/!$&'()*+,;=:@") : mPath.Utf8();
    return NQ_TString(out);
}

void NQ_TURL::SetProtocol(const NQ_TString& protocol) {
    std::string p = protocol.Utf8();
    for (auto& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    mProtocol = NQ_TString(p);
}

void NQ_TURL::SetPath(const NQ_TString& v) {
    mPath = v;
}

bool NQ_TURL::IsLocal() const {
    if (mProtocol != "file" || mPath.Empty()) return false;
    const std::string& h = mHost.Utf8();
    return h.empty() || IEquals(h, "localhost") || h == "127.0.0.1" ||
           IEquals(h, NQ_TSocket::HostName(false).Utf8());
}

NQ_TString NQ_TURL::LocalName() const {
    if (!IsLocal()) {
        NQ_THROW(NQ_ENotALocalURL(NQ_TString("Not a local URL: ") + ToString(false),
                                  NQ_TAny(ToString(true))));
    }
    return mPath;
}

NQ_TString NQ_TURL::Name() const {
    // Uses the normalised path, so "/a/b/.." names "a" and the root gives an empty name.
    const std::vector<std::string> segs = Segments(mPath.Utf8());
    return segs.empty() ? NQ_TString() : NQ_TString(segs.back());
}

NQ_TString NQ_TURL::BaseName() const {
    const std::string n = Name().Utf8();
    const std::size_t dot = n.rfind('.');
    // Only the last extension is dropped, and a leading dot does not count: "a.tar.gz" gives
    // "a.tar", while ".profile" stays whole.
    return NQ_TString(dot == std::string::npos || dot == 0 ? n : n.substr(0, dot));
}

NQ_TURL NQ_TURL::Parent() const {
    // The result's path is normalised too, and the parent of the root is the root.
    std::vector<std::string> segs = Segments(mPath.Utf8());
    if (!segs.empty()) segs.pop_back();
    NQ_TURL u(*this);
    u.mPath = NQ_TString(Join(segs));
    return u;
}

NQ_TURL NQ_TURL::Child(const NQ_TString& name) const {
    std::string base = mPath.Utf8();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();
    std::string add;
    std::string cur;
    const std::string& n = name.Utf8();
    for (std::size_t i = 0; i <= n.size(); ++i) {
        if (i == n.size() || n[i] == '/') {
            // "." or ".." anywhere in the name throws, so a child never climbs out of its folder.
            if (cur == "." || cur == "..")
                NQ_THROW(NQ_EException(NQ_TString("Not an entry name: ") + name));
            if (!cur.empty()) {
                add += '/';
                add += cur;
            }
            cur.clear();
        } else {
            cur += n[i];
        }
    }
    NQ_TURL u(*this);
    u.mPath = NQ_TString(base + (add.empty() ? (base.empty() ? "/" : "") : add));
    return u;
}

bool NQ_TURL::Contains(const NQ_TURL& other) const {
    // Protocol and host compare without case, port and user exactly, and the password is ignored.
    // Paths compare segment by segment after normalising, so a URL contains itself, and "/a"
    // contains "/a/b" but not "/ab".
    if (!IEquals(mProtocol.Utf8(), other.mProtocol.Utf8()) ||
        !IEquals(mHost.Utf8(), other.mHost.Utf8()) || mPort != other.mPort || mUser != other.mUser)
        return false;
    const std::vector<std::string> a = Segments(mPath.Utf8());
    const std::vector<std::string> b = Segments(other.mPath.Utf8());
    if (a.size() > b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

NQ_TString NQ_TURL::RelativePath(const NQ_TURL& base) const {
    if (!base.Contains(*this)) {
        NQ_THROW(NQ_EException(ToString(false) + NQ_TString(" does not lie within ") +
                               base.ToString(false)));
    }
    const std::vector<std::string> a = Segments(base.mPath.Utf8());
    const std::vector<std::string> b = Segments(mPath.Utf8());
    std::string out;
    // Joins with '/' the segments of this URL that lie past those of base; equal paths give an
    // empty string.
    for (std::size_t i = a.size(); i < b.size(); ++i) {
        if (!out.empty()) out += '/';
        out += b[i];
    }
    return NQ_TString(out);
}

bool NQ_TURL::operator==(const NQ_TURL& o) const {
    // Unlike Contains, every field must match exactly, including the password and the case of the
    // host.
    return mProtocol == o.mProtocol && mUser == o.mUser && mPassword == o.mPassword &&
           mHost == o.mHost && mPort == o.mPort && mPath == o.mPath;
}

void NQ_TURL::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackString(mProtocol);
    packer.PackString(mUser);
    packer.PackString(mPassword);
    packer.PackString(mHost);
    packer.PackUInt16(mPort);
    packer.PackString(mPath);
}

void NQ_TURL::NQ_Unpack(NQ_IUnpacking& unpacker) {
    // Reads into a temporary in the order NQ_Pack writes, so a failed read leaves this URL
    // unchanged.
    NQ_TURL u;
    u.mProtocol = unpacker.UnpackString();
    u.mUser = unpacker.UnpackString();
    u.mPassword = unpacker.UnpackString();
    u.mHost = unpacker.UnpackString();
    u.mPort = unpacker.UnpackUInt16();
    u.mPath = unpacker.UnpackString();
    *this = std::move(u);
}

bool NQ_TURL::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TURL*>(&other);
    return o != nullptr && *this == *o;
}

void NQ_TURL::PrintOn(std::ostream& out) const {
    out << "url:" << KelSys::QuoteText(ToString(true).Utf8());
}
