/*
 * Holds a user name with an optional domain. ToString joins them with '@' only when the domain is
 * non-empty, while PrintOn always writes both quoted parts around '@'. Equality and identity
 * ignore ASCII letter case in both parts. Unpacking reads the name and then the domain, the order
 * NQ_Pack writes them, before assigning either, so a failed read leaves the object unchanged.
 */
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <KelSys/TextFunctions.h>

#include <ostream>

NQ_DEFINE_CLASS(NQ_TUserInfo, "NQ_TUserInfo", NQ_TObject)

namespace {
// Letter case is ignored for ASCII letters only, the same on every host.
bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Other letters are compared as they are, so 'É' and 'é' differ.
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x = x - L'A' + L'a';
        if (y >= L'A' && y <= L'Z') y = y - L'A' + L'a';
        if (x != y) return false;
    }
    return true;
}
}  // namespace

NQ_TString NQ_TUserInfo::ToString() const {
    return mDomain.Empty() ? mName : mName + NQ_TString("@") + mDomain;
}

bool NQ_TUserInfo::operator==(const NQ_TUserInfo& o) const {
    return SameIgnoringCase(mName.Wide(), o.mName.Wide()) &&
           SameIgnoringCase(mDomain.Wide(), o.mDomain.Wide());
}

void NQ_TUserInfo::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackString(mName);
    packer.PackString(mDomain);
}

void NQ_TUserInfo::NQ_Unpack(NQ_IUnpacking& unpacker) {
    NQ_TString n = unpacker.UnpackString();
    NQ_TString d = unpacker.UnpackString();
    mName = std::move(n);
    mDomain = std::move(d);
}

bool NQ_TUserInfo::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TUserInfo*>(&other);
    return o != nullptr && *this == *o;
}

void NQ_TUserInfo::PrintOn(std::ostream& out) const {
    out << "user:" << KelSys::QuoteText(mName.Utf8()) << '@' << KelSys::QuoteText(mDomain.Utf8());
}
