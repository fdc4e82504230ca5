// Text. Held as UTF-8 and as wide characters (one wchar_t per code point), so
// c_str and wc_str are both cheap. Positions and lengths count characters.
#pragma once

#include <nqtypes/NQ_TObject.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class NQ_TString final : public NQ_TObject,
                         public virtual NQ_IPackable,
                         public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TString)
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The empty text.
    static const NQ_TString sEmpty;

    NQ_TString() = default;
    // `length` in bytes; all ones (npos) means zero-terminated. Invalid UTF-8
    // bytes become U+FFFD.
    NQ_TString(const char* utf8, std::size_t length = npos);
    NQ_TString(const std::string& utf8);
    NQ_TString(std::string_view utf8);
    // `length` in characters; npos means zero-terminated.
    NQ_TString(const wchar_t* wide, std::size_t length = npos);
    NQ_TString(const std::wstring& wide);
    NQ_TString(const std::u16string& text);

    // printf-style formatting, always with the C locale's number forms.
    static NQ_TString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    const char* c_str() const { return mUtf8.c_str(); }
    const wchar_t* wc_str() const { return mWide.c_str(); }
    const std::string& Utf8() const { return mUtf8; }
    const std::wstring& Wide() const { return mWide; }
    std::u16string U16() const;

    std::size_t Length() const { return mWide.size(); }
    bool Empty() const { return mWide.empty(); }
    // Position of `ch` at or after `from`, or npos.
    std::size_t Find(wchar_t ch, std::size_t from = 0) const;
    // Last position of `ch` at or before `from`, or npos.
    std::size_t RFind(wchar_t ch, std::size_t from = npos) const;
    NQ_TString Substring(std::size_t from, std::size_t count = npos) const;

    bool operator==(const NQ_TString& o) const { return mUtf8 == o.mUtf8; }
    bool operator!=(const NQ_TString& o) const { return mUtf8 != o.mUtf8; }
    bool operator<(const NQ_TString& o) const { return mUtf8 < o.mUtf8; }
    bool operator==(const char* o) const { return mUtf8 == o; }
    NQ_TString operator+(const NQ_TString& o) const;
    NQ_TString& operator+=(const NQ_TString& o);

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    std::string mUtf8;
    std::wstring mWide;
};

std::ostream& operator<<(std::ostream& out, const NQ_TString& s);
