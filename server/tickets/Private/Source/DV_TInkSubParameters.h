// The sub-parameters of an ink row. Each refers to its row weakly: one whose row was removed
// answers empty values and refuses changes.
#pragma once

#include <tickets/DV_TInkSelectionParameter.h>

#include <Vessa/VessaParametersParameter.h>

#include <memory>
#include <string>
#include <string_view>

class DV_TInkRowParameter : public Vessa::VessaParametersParameter {
public:
    DV_TInkRowParameter(const std::string& parameterID, const char* captionKey,
                        const std::weak_ptr<DV_TInkRow>& row);

protected:
    Vessa::uni16string GetNameSelf() override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;
    std::shared_ptr<DV_TInkRow> Row() const { return mRow.lock(); }

private:
    const char* mCaptionKey;
    std::weak_ptr<DV_TInkRow> mRow;
};

class DV_TInkNameParameter final : public DV_TInkRowParameter {
public:
    explicit DV_TInkNameParameter(const std::weak_ptr<DV_TInkRow>& row);

protected:
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
};

class DV_TInkMergeWithParameter final : public DV_TInkRowParameter {
public:
    explicit DV_TInkMergeWithParameter(const std::weak_ptr<DV_TInkRow>& row);

protected:
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    bool GetPopupNoTrimmingFlagSelf() override;
};

// A sub-parameter shown only while its override toggle is on.
class DV_TInkOverridableParameter : public DV_TInkRowParameter {
public:
    DV_TInkOverridableParameter(const std::string& parameterID, const char* captionKey,
                                const std::weak_ptr<DV_TInkRow>& row, const std::string& toggleID);

protected:
    Vessa::uni16string GetEnableIfStatementSelf() override;

private:
    Vessa::uni16string mEnableIf;
};

class DV_TInkRulingParameter final : public DV_TInkOverridableParameter {
public:
    explicit DV_TInkRulingParameter(const std::weak_ptr<DV_TInkRow>& row);

protected:
    Type GetTypeSelf() override;
    ValueType GetValueTypeSelf() override;
    double GetFloatValueSelf() override;
    bool SetFloatValueSelf(double value) override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
};

class DV_TInkAngleParameter final : public DV_TInkOverridableParameter {
public:
    explicit DV_TInkAngleParameter(const std::weak_ptr<DV_TInkRow>& row);

protected:
    Type GetTypeSelf() override;
    ValueType GetValueTypeSelf() override;
    double GetFloatValueSelf() override;
    bool SetFloatValueSelf(double value) override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
};

class DV_TInkDotShapeParameter final : public DV_TInkOverridableParameter {
public:
    explicit DV_TInkDotShapeParameter(const std::weak_ptr<DV_TInkRow>& row);

protected:
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
};

// A toggle held in memory; its caption is translated once, when the row is built.
class DV_TOverrideParameter final : public Vessa::VessaParametersParameter {
public:
    DV_TOverrideParameter(const std::string& parameterID, const char* captionKey);

    bool Flag() const { return mFlag; }
    void SetFlag(bool on) { mFlag = on; }

protected:
    Vessa::uni16string GetNameSelf() override;
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    bool GetBooleanValueSelf() override;
    bool SetBooleanValueSelf(bool value) override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    bool mFlag = false;
    Vessa::uni16string mCaption;
};

// Ink names compared as the ticket's string type does: ASCII letters in either case.
bool InkTextEqual(std::string_view a, std::string_view b);
// The number a ticket or file value holds (any integer or floating class).
bool InkNumberOf(const NQ_TAny& value, double& number);
