#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TOpaque.h>

#include <ostream>

NQ_DEFINE_CLASS(NQ_TOpaque, "NQ_TOpaque", NQ_TObject)

// The packer writes an opaque value under its original class name with its
// body unchanged; these two only serve an explicit NQ_TOpaque frame.
void NQ_TOpaque::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackText(mClassName);
    packer.PackBytes(mBody);
}

void NQ_TOpaque::NQ_Unpack(NQ_IUnpacking& unpacker) {
    std::string name = unpacker.UnpackText();
    std::string body = unpacker.UnpackBytes();
    mClassName = std::move(name);
    mBody = std::move(body);
}

bool NQ_TOpaque::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TOpaque*>(&other);
    return o != nullptr && o->mClassName == mClassName && o->mBody == mBody;
}

void NQ_TOpaque::PrintOn(std::ostream& out) const {
    out << mClassName << ":<" << mBody.size() << " bytes>";
}
