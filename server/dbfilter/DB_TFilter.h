// One comparison of a record query: table, field, operator, values, negation. Travels as a
// middleware value inside a DB_TFilterSet.
#pragma once

#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>

// Operator texts; the blanks belong to them.
inline constexpr const char* DB_kOperatorEqual = " = ";
inline constexpr const char* DB_kOperatorNotEqual = " != ";
inline constexpr const char* DB_kOperatorGreaterOrEqual = " >= ";
inline constexpr const char* DB_kOperatorLike = " like ";
inline constexpr const char* DB_kOperatorIn = " in ";
inline constexpr const char* DB_kOperatorGreater = " > ";
inline constexpr const char* DB_kOperatorLess = " < ";
inline constexpr const char* DB_kOperatorLessOrEqual = " <= ";
// Operator tokens of a filter set.
inline constexpr const char* DB_kTokenAnd = " AND ";
inline constexpr const char* DB_kTokenOr = " OR ";

class DB_TFilter : public NQ_TObject, public virtual NQ_IPackable, public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(DB_TFilter)
public:
    static constexpr uint8_t kKind = 2;

    DB_TFilter() = default;
    DB_TFilter(const NQ_TString& table, const NQ_TString& field, const NQ_TArray& operators,
               const NQ_TArray& values);
    ~DB_TFilter() override = default;

    virtual void SetNegate(bool negate) { mNegate = negate; }

    uint8_t Kind() const { return mKind; }
    const NQ_TString& Table() const { return mTable; }
    const NQ_TString& Field() const { return mField; }
    const NQ_TArray& Operators() const { return mOperators; }
    const NQ_TArray& Values() const { return mValues; }
    const NQ_TAny& Value() const { return mValue; }
    bool Negate() const { return mNegate; }
    bool SecondFlag() const { return mSecondFlag; }

    // Packs kind, table, field, operators, values, value, negate, second flag.
    void NQ_Pack(NQ_IPacking& packer) const override;
    // The mirror of NQ_Pack; a member of another class throws NQ_EException and leaves the
    // filter unchanged.
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override { return false; }
    void PrintOn(std::ostream& out) const override;

private:
    uint8_t mKind = kKind;
    NQ_TString mTable;
    NQ_TString mField;
    NQ_TArray mOperators;
    NQ_TArray mValues;
    NQ_TAny mValue;
    bool mNegate = false;
    bool mSecondFlag = false;
};

// Registers DB_TFilter and DB_TFilterSet (idempotent). True when both are registered.
extern "C" bool __NQ_INITIALIZATION_FUNCTION_DBFilter__();
