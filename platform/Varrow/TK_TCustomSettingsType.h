// Type of a preset name: fixed presets plus the preset files found in a
// folder of the configuration service's file tree.
#pragma once

#include <Varrow/TK_ITypeInfo.h>

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TString.h>

class TK_TCustomSettingsType final : public TK_ITypeInfo {
    NQ_DECLARE_PACKABLE(TK_TCustomSettingsType)
public:
    TK_TCustomSettingsType() = default;

    // NQ_TString elements.
    const NQ_TArray& Presets() const { return mPresets; }
    NQ_TArray& Presets() { return mPresets; }
    // Root name that the configuration service turns into a folder URL.
    const NQ_TString& RootName() const { return mRootName; }
    void SetRootName(const NQ_TString& name) { mRootName = name; }
    const NQ_TString& SubFolder() const { return mSubFolder; }
    void SetSubFolder(const NQ_TString& name) { mSubFolder = name; }
    // File-name wildcard such as "*.icc".
    const NQ_TString& Wildcard() const { return mWildcard; }
    void SetWildcard(const NQ_TString& wildcard) { mWildcard = wildcard; }

    NQ_TAny Default(TK_IDefaultsFactory& factory) override;
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TArray mPresets;
    NQ_TString mRootName;
    NQ_TString mSubFolder;
    NQ_TString mWildcard;
};
