// A to-do item as it travels inside ElemServer events: its type ("CheckPoint" for a task
// that waits for an operator), its subject (the question) and its receiver (who must
// answer). Registered by class name so that it can be packed into events.
#pragma once

#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TUserInfo.h>

class TD_TTodoWrapper final : public NQ_TObject,
                              public virtual NQ_IPackable,
                              public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(TD_TTodoWrapper)
public:
    TD_TTodoWrapper() = default;
    TD_TTodoWrapper(const NQ_TString& type, const NQ_TString& subject,
                    const NQ_TUserInfo& receiver);

    const NQ_TString& getType() const { return mType; }
    const NQ_TString& getSubject() const { return mSubject; }
    const NQ_TUserInfo& getReceiver() const { return mReceiver; }

    bool operator==(const TD_TTodoWrapper& other) const;

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TString mType;
    NQ_TString mSubject;
    NQ_TUserInfo mReceiver;
};

// Registers the library's classes (idempotent). True when all are registered.
extern "C" bool __NQ_INITIALIZATION_FUNCTION_Slatewrap__();
