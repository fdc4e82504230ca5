/*
 * Describes a request-backed parameter type by service, method, request payload, a none option, an
 * answer form and a smart flag. It gets its default from a TK_IDefaultsFactory and is packed as a
 * version followed by the six fields in a fixed order.
 */
#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_TRPCType.h>

#include "VarrowPrivate.h"

TK_DEFINE_TYPE_CLASS(TK_TRPCType)

NQ_TAny TK_TRPCType::Default(TK_IDefaultsFactory& factory) {
    return factory.RPCTypeDefault(*this);
}

void TK_TRPCType::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    packer.PackString(mService);
    packer.PackString(mMethod);
    mRequest.NQ_Pack(packer);
    packer.PackBool(mNoneOption);
    packer.PackInt32(mAnswerForm);
    packer.PackBool(mSmart);
}

void TK_TRPCType::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TRPCType", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TRPCType");
        // All six fields go into a temporary first, in packing order, so a failed read leaves
        // *this unchanged.
        TK_TRPCType t;
        t.mService = unpacker.UnpackString();
        t.mMethod = unpacker.UnpackString();
        t.mRequest.NQ_Unpack(unpacker);
        t.mNoneOption = unpacker.UnpackBool();
        t.mAnswerForm = unpacker.UnpackInt32();
        t.mSmart = unpacker.UnpackBool();
        *this = std::move(t);
    });
}

bool TK_TRPCType::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TRPCType*>(&other);
    return o != nullptr && o->mService == mService && o->mMethod == mMethod &&
           o->mRequest == mRequest && o->mNoneOption == mNoneOption &&
           o->mAnswerForm == mAnswerForm && o->mSmart == mSmart;
}

void TK_TRPCType::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
