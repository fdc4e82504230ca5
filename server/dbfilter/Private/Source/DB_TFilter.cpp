/*
 * Packs and unpacks a DB_TFilter as a middleware value in a fixed member order, prints it, and
 * registers both filter classes by name. Unpacking reads every member into locals and assigns them
 * only after all reads have succeeded, so a type mismatch throws before anything changes.
 */
#include <dbfilter/DB_TFilter.h>

#include <dbfilter/DB_TFilterSet.h>

#include <nqtypes/nqtypes.h>

#include <ostream>

NQ_DEFINE_CLASS(DB_TFilter, "DB_TFilter", NQ_TObject)

namespace {

// Reads the next value and requires type T. On a mismatch it throws NQ_EException with
// "DB_TFilter: malformed <what>" and the value's text, before the caller commits anything.
template <class T>
T TakeMember(NQ_IUnpacking& unpacker, const char* what) {
    const NQ_TAny value = unpacker.UnpackValue();
    const T* typed = value.TryCast<T>();
    if (typed == nullptr)
        NQ_THROW(NQ_EException(NQ_TString(std::string("DB_TFilter: malformed ") + what),
                               NQ_TAny(NQ_TString(value.ToString()))));
    return *typed;
}

}  // namespace

DB_TFilter::DB_TFilter(const NQ_TString& table, const NQ_TString& field, const NQ_TArray& operators,
                       const NQ_TArray& values)
    : mTable(table), mField(field), mOperators(operators), mValues(values) {}

// The order here must match NQ_Unpack exactly, with the kind first as one byte.
void DB_TFilter::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackUInt8(mKind);
    packer.PackValue(NQ_TAny(mTable));
    packer.PackValue(NQ_TAny(mField));
    packer.PackValue(NQ_TAny(mOperators));
    packer.PackValue(NQ_TAny(mValues));
    packer.PackValue(mValue);
    packer.PackBool(mNegate);
    packer.PackBool(mSecondFlag);
}

void DB_TFilter::NQ_Unpack(NQ_IUnpacking& unpacker) {
    // The kind is stored as read, not checked against kKind; the value and both flags are taken
    // without type checks.
    const uint8_t kind = unpacker.UnpackUInt8();
    NQ_TString table = TakeMember<NQ_TString>(unpacker, "table");
    NQ_TString field = TakeMember<NQ_TString>(unpacker, "field");
    NQ_TArray operators = TakeMember<NQ_TArray>(unpacker, "operators");
    NQ_TArray values = TakeMember<NQ_TArray>(unpacker, "values");
    NQ_TAny value = unpacker.UnpackValue();
    const bool negate = unpacker.UnpackBool();
    const bool second = unpacker.UnpackBool();
    mKind = kind;
    mTable = std::move(table);
    mField = std::move(field);
    mOperators = std::move(operators);
    mValues = std::move(values);
    mValue = std::move(value);
    mNegate = negate;
    mSecondFlag = second;
}

// Prints table.field, the operators and the values, plus "negated" when set; the single value and
// the second flag are not printed.
void DB_TFilter::PrintOn(std::ostream& out) const {
    out << "DB_TFilter{";
    mTable.PrintOn(out);
    out << ".";
    mField.PrintOn(out);
    out << " ";
    NQ_TAny(mOperators).PrintOn(out);
    out << " ";
    NQ_TAny(mValues).PrintOn(out);
    if (mNegate) out << " negated";
    out << "}";
}

extern "C" bool __NQ_INITIALIZATION_FUNCTION_DBFilter__() {
    // nqtypes is initialized first because both classes derive from NQ_TObject; if it fails, the
    // function returns false before registering anything.
    if (!__NQ_INITIALIZATION_FUNCTION_nqtypes__()) return false;
    return NQ_TClass::Initialize(DB_TFilter::StaticClassObject()) &&
           NQ_TClass::Initialize(DB_TFilterSet::StaticClassObject());
}

namespace {
// Registered when the library loads, so that packed filters can be re-created by name.
[[maybe_unused]] const bool kRegistered = __NQ_INITIALIZATION_FUNCTION_DBFilter__();
}  // namespace
