/*
 * Describes a popup parameter type as captions paired with values. The values are held as one
 * NQ_TAny that must be an NQ_TArray or an NQ_TList. SetValues and NQ_Unpack both enforce that
 * rule, and ValueCount and ValueAt hide which of the two containers is held.
 */
#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_TPopupType.h>

#include <nqtypes/NQ_TList.h>

#include "VarrowPrivate.h"

TK_DEFINE_TYPE_CLASS(TK_TPopupType)

TK_TPopupType::TK_TPopupType() : mValues(NQ_TArray()) {}

// mValues starts as an empty array so the member is valid before SetValues checks the given values
// and stores them. SetValues throws a TK_ETicketException for any other class.
TK_TPopupType::TK_TPopupType(const NQ_TArray& captions, const NQ_TAny& values, bool smart)
    : mCaptions(captions), mValues(NQ_TArray()), mSmart(smart) {
    SetValues(values);
}

void TK_TPopupType::SetValues(const NQ_TAny& values) {
    if (!values.Is<NQ_TArray>() && !values.Is<NQ_TList>()) {
        NQ_THROW(TK_ETicketException(NQ_TString::Format(
            "The values of a popup type must be an NQ_TArray or an NQ_TList, not %s",
            values.ClassName())));
    }
    mValues = values;
}

uint32_t TK_TPopupType::ValueCount() const {
    // Array size or list entry count, whichever container is held. The final 0 covers a value that
    // is neither.
    if (auto* a = mValues.TryCast<NQ_TArray>()) return a->Size();
    if (auto* l = mValues.TryCast<NQ_TList>()) return l->Entries();
    return 0;
}

const NQ_TAny& TK_TPopupType::ValueAt(uint32_t i) const {
    // The index is checked against ValueCount first. With 3 values, index 3 reaches the throw and
    // reports "Popup value 3 does not exist (3 values)".
    if (i < ValueCount()) {
        if (auto* a = mValues.TryCast<NQ_TArray>()) return (*a)[i];
        if (auto* l = mValues.TryCast<NQ_TList>()) return l->At(i);
    }
    NQ_THROW(TK_ETicketException(
        NQ_TString::Format("Popup value %u does not exist (%u values)", i, ValueCount())));
}

NQ_TAny TK_TPopupType::Default(TK_IDefaultsFactory& factory) {
    return factory.PopupTypeDefault(*this);
}

void TK_TPopupType::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    mCaptions.NQ_Pack(packer);
    packer.PackValue(mValues);
    packer.PackBool(mSmart);
}

void TK_TPopupType::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TPopupType", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TPopupType");
        TK_TPopupType t;
        t.mCaptions.NQ_Unpack(unpacker);
        NQ_TAny values = unpacker.UnpackValue();
        // Packed data holding the wrong container class is reported as not a ticket, whereas
        // SetValues throws a plain ticket exception for the same case.
        if (!values.Is<NQ_TArray>() && !values.Is<NQ_TList>()) {
            VARROW_NOT_A_TICKET(std::string("Malformed packed TK_TPopupType: values are a ") +
                                values.ClassName());
        }
        t.mValues = std::move(values);
        t.mSmart = unpacker.UnpackBool();
        *this = std::move(t);
    });
}

bool TK_TPopupType::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TPopupType*>(&other);
    return o != nullptr && o->mCaptions == mCaptions && o->mValues == mValues &&
           o->mSmart == mSmart;
}

void TK_TPopupType::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
