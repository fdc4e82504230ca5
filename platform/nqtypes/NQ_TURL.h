// A URL: protocol, user, password, host, port and a "/"-separated path.
// File URLs ("file:///a/b") name local files. Parts are kept decoded; the
// text form percent-escapes what needs it.
#pragma once

#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>

class NQ_TURL final : public NQ_TObject, public virtual NQ_IPackable, public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TURL)
public:
    NQ_TURL() = default;
    // Parses URL text; a text without "scheme:" is taken as a local path.
    // Throws NQ_EException for text that is no URL.
    explicit NQ_TURL(const NQ_TString& text);
    // The entry `name` inside the folder URL `folder`.
    NQ_TURL(const NQ_TURL& folder, const NQ_TString& name);

    // The file URL of a local path (made absolute against the working folder).
    static NQ_TURL LocalToURL(const NQ_TString& localPath);

    // The URL text. With `escaped` true the path is percent-escaped (a valid
    // URL); false gives the readable form. The password is never written.
    NQ_TString ToString(bool escaped = true) const;

    const NQ_TString& Protocol() const { return mProtocol; }
    void SetProtocol(const NQ_TString& protocol);
    const NQ_TString& User() const { return mUser; }
    const NQ_TString& Password() const { return mPassword; }
    const NQ_TString& Host() const { return mHost; }
    uint16_t Port() const { return mPort; }  // 0 when none
    // Decoded path, beginning with "/" (or empty).
    const NQ_TString& Path() const { return mPath; }
    void SetUser(const NQ_TString& v) { mUser = v; }
    void SetPassword(const NQ_TString& v) { mPassword = v; }
    void SetHost(const NQ_TString& v) { mHost = v; }
    void SetPort(uint16_t v) { mPort = v; }
    void SetPath(const NQ_TString& v);

    bool IsEmpty() const { return mProtocol.Empty() && mPath.Empty() && mHost.Empty(); }
    // A file URL on this host.
    bool IsLocal() const;
    // The local path; throws NQ_ENotALocalURL when the URL names no local file.
    NQ_TString LocalName() const;

    // Last path entry ("b.pdf" of ".../a/b.pdf"), and that name without its
    // extension (the second name form, "b").
    NQ_TString Name() const;
    NQ_TString BaseName() const;
    // The folder holding this entry.
    NQ_TURL Parent() const;
    // The entry `name` below this URL; `name` may hold "/"-separated parts
    // but never "." or ".." parts (throws NQ_EException).
    NQ_TURL Child(const NQ_TString& name) const;
    // True when `other` is this URL or lies below it (same protocol, user,
    // host and port; path inside).
    bool Contains(const NQ_TURL& other) const;
    // The path of `this` relative to `base` ("a/b"); throws NQ_EException when
    // `base` does not contain it.
    NQ_TString RelativePath(const NQ_TURL& base) const;

    bool operator==(const NQ_TURL& o) const;
    bool operator!=(const NQ_TURL& o) const { return !(*this == o); }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TString mProtocol;
    NQ_TString mUser;
    NQ_TString mPassword;
    NQ_TString mHost;
    uint16_t mPort = 0;
    NQ_TString mPath;
};
