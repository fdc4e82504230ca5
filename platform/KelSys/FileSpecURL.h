// URLs of files and folders (RFC 3986), and their mapping to local files.
// Only "file" URLs name local files directly; every other scheme maps only
// through a configured share point (SharePoint.h). No URL is ever fetched or
// connected to. A ".." that would climb above the folder a URL is mapped
// through (or above the root) makes the mapping fail.
#pragma once

#include <KelSys/FileSpec.h>
#include <KelSys/Uni16.h>

#include <string>
#include <string_view>
#include <vector>

namespace KelSys {

class FileSpecURL {
public:
    // Longest URL text accepted; longer texts give an invalid URL.
    static constexpr size_t kMaxURLLength = 8192;

    // An invalid URL.
    FileSpecURL() = default;
    // Parses the text; an unparsable text gives an invalid URL.
    explicit FileSpecURL(std::string_view text);
    explicit FileSpecURL(const uni16string& text);

    bool IsValid() const noexcept { return valid_; }
    void MakeInvalid() noexcept;

    // The URL text, as parsed or built (percent-encoded).
    std::string ToString() const;
    uni16string GetFullPath() const;

    // Scheme in lower case ("file", "smb", "http"); "" for a relative URL.
    const std::string& GetProtocol() const noexcept { return scheme_; }
    void SetProtocol(std::string_view scheme);
    // Host as written (not decoded), without user information and port ("" when none).
    const std::string& GetHost() const noexcept { return host_; }
    // Port number, or -1 when the URL names none.
    int GetPort() const noexcept { return port_; }
    // The path as written (percent-encoded) and percent-decoded.
    const std::string& GetEncodedPath() const noexcept { return path_; }
    std::string GetDecodedPath() const;

    // No scheme: a reference to be resolved against a base.
    bool IsRelative() const noexcept { return valid_ && scheme_.empty(); }
    // Resolves this relative reference against `base` (RFC 3986, 5.2).
    // False (unchanged) when base is relative or invalid. An absolute URL
    // stays as it is and answers true.
    bool MakeAbsoluteFrom(const FileSpecURL& base);
    // The same against the "file" URL of a local folder, so that a relative
    // reference names something below it (a ".." may still climb out: check
    // the converted file against the folder).
    bool MakeAbsoluteFrom(const FileSpec& folder);

    // The local file this URL names: a "file" URL whose host is empty,
    // "localhost" or this machine's name; any other URL through the share
    // points. Invalid when it does not map. `mustExist` also asks the file
    // to exist.
    FileSpec ConvertToFileSpec(bool mustExist = false) const;

    // `spec` holds the local folder that `folderURL` names; when this URL
    // lies inside folderURL (same protocol, host and port, path below it),
    // `spec` becomes the local file this URL names and the answer is true.
    // Otherwise false and `spec` is unchanged. `asFolder` marks the result
    // as a folder.
    bool MapToFileSpec(FileSpec& spec, const FileSpecURL& folderURL, bool asFolder = false) const;

    // When `file` lies inside `folder` (lexically), this URL becomes
    // `folderURL` extended by the file's path below the folder and the
    // answer is true; otherwise false and this URL is unchanged.
    bool MapFromFileSpec(const FileSpec& file, const FileSpec& folder,
                         const FileSpecURL& folderURL);

    // "file://<host><path>" for a local file or folder (folders end in "/").
    static FileSpecURL FromFileSpec(const FileSpec& file, std::string_view host = {});

    // Percent-encoding of one path (keeps "/" and the characters a path may
    // hold as they are), and decoding (malformed escapes stay as written).
    static std::string EncodePath(std::string_view path);
    static std::string Decode(std::string_view text);

    friend bool operator==(const FileSpecURL& a, const FileSpecURL& b) {
        return a.ToString() == b.ToString();
    }

private:
    bool Parse(std::string_view text);
    // The decoded segments of the path; false when a segment cannot name a
    // file (holds a decoded "/" or NUL).
    bool GetDecodedSegments(std::vector<std::string>& segments) const;

    bool valid_ = false;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string userInfo_;
    std::string host_;
    int port_ = -1;
    std::string path_;
    bool hasQuery_ = false;
    std::string query_;
    bool hasFragment_ = false;
    std::string fragment_;
};

}  // namespace KelSys
