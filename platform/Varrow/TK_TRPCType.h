// Type of a choice filled at run time by a request to a middleware service.
#pragma once

#include <Varrow/TK_ITypeInfo.h>

#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>

class TK_TRPCType final : public TK_ITypeInfo {
    NQ_DECLARE_PACKABLE(TK_TRPCType)
public:
    // Answer forms: every answer element is a [caption, value] pair, or a
    // text that is both.
    static constexpr int32_t kAnswerPairs = 1;
    static constexpr int32_t kAnswerTexts = 0;

    TK_TRPCType() = default;

    const NQ_TString& Service() const { return mService; }
    void SetService(const NQ_TString& service) { mService = service; }
    const NQ_TString& Method() const { return mMethod; }
    void SetMethod(const NQ_TString& method) { mMethod = method; }
    // The request's arguments under their keys ("M" is set by the caller).
    const NQ_TDict& Request() const { return mRequest; }
    NQ_TDict& Request() { return mRequest; }
    // A "None" choice is offered.
    bool HasNoneOption() const { return mNoneOption; }
    void SetNoneOption(bool on) { mNoneOption = on; }
    int32_t AnswerForm() const { return mAnswerForm; }
    void SetAnswerForm(int32_t form) { mAnswerForm = form; }
    bool IsSmart() const { return mSmart; }
    void SetSmart(bool smart) { mSmart = smart; }

    NQ_TAny Default(TK_IDefaultsFactory& factory) override;
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TString mService;
    NQ_TString mMethod;
    NQ_TDict mRequest;
    bool mNoneOption = false;
    int32_t mAnswerForm = kAnswerTexts;
    bool mSmart = false;
};
