// A value of a class this process does not know: its class name and packed
// body, kept so that it can be passed on unchanged.
#pragma once

#include <nqtypes/NQ_TObject.h>

#include <string>

class NQ_TOpaque final : public NQ_TObject,
                         public virtual NQ_IPackable,
                         public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TOpaque)
public:
    NQ_TOpaque() = default;
    NQ_TOpaque(std::string className, std::string body)
        : mClassName(std::move(className)), mBody(std::move(body)) {}

    // The class name it travelled under.
    const std::string& OriginalClassName() const { return mClassName; }
    const std::string& Body() const { return mBody; }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    std::string mClassName;
    std::string mBody;
};
