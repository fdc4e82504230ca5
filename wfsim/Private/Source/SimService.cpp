/*
 * Shared helpers for services: reading the method name and the numbered arguments P1, P2 and so on
 * from a request dictionary, checking their types and ranges, building text and time values, and
 * raising NQ_EException errors. Every typed argument reader goes through Argument, so a missing or
 * empty argument fails with the same message before any type check.
 */
#include <wfsim/SimService.h>

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

namespace WorkflowSim {

namespace {
// Builds the key of argument n: 3 gives "P3".
NQ_TString Key(int n) {
    std::string key = "P";
    key += std::to_string(n);
    return NQ_TString(key);
}

// Succeeds only when value holds exactly Scalar; the value is widened to int64_t.
template <class Scalar>
bool ReadInteger(const NQ_TAny& value, int64_t& out) {
    if (auto* p = value.TryCast<Scalar>()) {
        out = static_cast<int64_t>(p->Value());
        return true;
    }
    return false;
}
}  // namespace

NQ_TAny SimService::Text(const std::string& text) {
    return NQ_TAny(NQ_TString(text));
}

// Splits microseconds into whole seconds and the microseconds left over: 1500000 gives 1 s and
// 500000 µs.
NQ_TTime SimService::TimeOf(int64_t micros) {
    return NQ_TTime(micros / 1000000, micros % 1000000);
}

void SimService::Throw(const std::string& message) {
    NQ_THROW(NQ_EException(NQ_TString(message)));
}

void SimService::ThrowNoSuchMethod(const std::string& method) {
    NQ_THROW(NQ_EException(NQ_TString("No such method"), NQ_TAny(NQ_TString(method))));
}

// The method name is the text under key "M"; a missing key or any other type throws.
std::string SimService::Method(const NQ_TDict& request) {
    const NQ_TAny& method = request["M"];
    const auto* text = method.TryCast<NQ_TString>();
    if (text == nullptr) Throw("request without a method name");
    return text->Utf8();
}

bool SimService::HasArgument(const NQ_TDict& request, int n) {
    return request.Contains(Key(n));
}

// A key that is absent, or holds an illegal or empty value, counts as missing.
const NQ_TAny& SimService::Argument(const NQ_TDict& request, int n) {
    const NQ_TAny& value = request[Key(n)];
    if (value.IsIllegal() || value.IsEmpty()) Throw("missing argument P" + std::to_string(n));
    return value;
}

NQ_TString SimService::TextArgument(const NQ_TDict& request, int n) {
    const auto* text = Argument(request, n).TryCast<NQ_TString>();
    if (text == nullptr) Throw("argument P" + std::to_string(n) + " must be a text");
    return *text;
}

int64_t SimService::IntegerArgument(const NQ_TDict& request, int n, int64_t min, int64_t max) {
    const NQ_TAny& value = Argument(request, n);
    int64_t out = 0;
    // Every integer type up to Int64 fits int64_t and is read directly. UInt64 is tried last on
    // its own, because values above INT64_MAX would wrap if cast.
    bool ok = ReadInteger<NQ_TInt8>(value, out) || ReadInteger<NQ_TUInt8>(value, out) ||
              ReadInteger<NQ_TInt16>(value, out) || ReadInteger<NQ_TUInt16>(value, out) ||
              ReadInteger<NQ_TInt32>(value, out) || ReadInteger<NQ_TUInt32>(value, out) ||
              ReadInteger<NQ_TInt64>(value, out);
    if (!ok) {
        if (auto* p = value.TryCast<NQ_TUInt64>()) {
            if (p->Value() > static_cast<uint64_t>(INT64_MAX))
                Throw("argument P" + std::to_string(n) + " out of range");
            out = static_cast<int64_t>(p->Value());
            ok = true;
        }
    }
    if (!ok) Throw("argument P" + std::to_string(n) + " must be an integer");
    // The range check comes after the type check, so a text argument reports "must be an integer",
    // not "out of range".
    if (out < min || out > max) Throw("argument P" + std::to_string(n) + " out of range");
    return out;
}

const NQ_TDict& SimService::DictArgument(const NQ_TDict& request, int n) {
    const auto* dict = Argument(request, n).TryCast<NQ_TDict>();
    if (dict == nullptr) Throw("argument P" + std::to_string(n) + " must be a dictionary");
    return *dict;
}

}  // namespace WorkflowSim
