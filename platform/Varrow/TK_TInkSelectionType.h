// Type of an ink selection: the inks a job prints, with per-ink settings.
#pragma once

#include <Varrow/TK_ITypeInfo.h>

class TK_TInkSelectionType final : public TK_ITypeInfo {
    NQ_DECLARE_PACKABLE(TK_TInkSelectionType)
public:
    TK_TInkSelectionType() = default;
    TK_TInkSelectionType(bool rulingAndAngle, bool dotShape, bool merge, bool groupsAllInks)
        : mRulingAndAngle(rulingAndAngle),
          mDotShape(dotShape),
          mMerge(merge),
          mGroupsAllInks(groupsAllInks) {}

    // Inks offer screen ruling and angle.
    bool AllowsRulingAndAngle() const { return mRulingAndAngle; }
    void SetAllowsRulingAndAngle(bool on) { mRulingAndAngle = on; }
    // Inks offer a dot shape.
    bool AllowsDotShape() const { return mDotShape; }
    void SetAllowsDotShape(bool on) { mDotShape = on; }
    // Inks may be merged onto another ink.
    bool AllowsMerge() const { return mMerge; }
    void SetAllowsMerge(bool on) { mMerge = on; }
    // Without merging: all inks form one group.
    bool GroupsAllInks() const { return mGroupsAllInks; }
    void SetGroupsAllInks(bool on) { mGroupsAllInks = on; }

    NQ_TAny Default(TK_IDefaultsFactory& factory) override;
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    bool mRulingAndAngle = false;
    bool mDotShape = false;
    bool mMerge = false;
    bool mGroupsAllInks = false;
};
