// Reading the ticket-file notation: JSON text -> middleware values and the ticket library's
// objects, every field checked.
#include "TicketJson.h"

#include <transferkit/NetCode.h>

#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TCustomSettingsType.h>
#include <Varrow/TK_TInkSelectionType.h>
#include <Varrow/TK_TListType.h>
#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TRPCType.h>
#include <Varrow/TK_TRestrictedValue.h>
#include <Varrow/TK_TSimpleType.h>
#include <Varrow/TK_TURLType.h>
#include <Varrow/TK_TUnitType.h>

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TInterval.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TPacker.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>
#include <nqtypes/NQ_TURL.h>
#include <nqtypes/NQ_TUnpacker.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <set>
#include <vector>

#include "TicketTime.h"
#include "VarrowPrivate.h"

namespace Varrow {
namespace {

// True when any key of the object starts with "$", which sends the object to the typed-form or
// class reading instead of a plain dictionary.
bool HasTagKey(const Json& object) {
    for (const auto& item : object.items())
        if (IsTagKey(item.key())) return true;
    return false;
}

// Builds a JSON Pointer path for error messages: "~" becomes "~0" and "/" becomes "~1", so key
// "a/b~c" under "/x" gives "/x/a~1b~0c".
std::string Child(const std::string& where, const std::string& key) {
    std::string escaped;
    for (char c : key) {
        if (c == '~') {
            escaped += "~0";
        } else if (c == '/') {
            escaped += "~1";
        } else {
            escaped += c;
        }
    }
    return where + "/" + escaped;
}

std::string Child(const std::string& where, std::size_t index) {
    return where + "/" + std::to_string(index);
}

// "$packed" values: Base64 as one unbroken line, padded.
bool Base64Decode(std::string_view text, std::string& out) {
    // Any whitespace is refused before decoding, so only a single unbroken line is accepted.
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    bool wellFormed = false;
    out = transferkit::NetCode::DecodeBase64(text, &wellFormed);
    return wellFormed;
}

// --- Numbers ---------------------------------------------------------------

// The integer of `json` when it is a JSON integer within [lo, hi].
bool IntegerIn(const Json& json, int64_t lo, uint64_t hi, int64_t& signedOut,
               uint64_t& unsignedOut) {
    // A value above INT64_MAX still passes when hi allows it, but signedOut is then 0, so callers
    // that need the full range read unsignedOut.
    if (json.is_number_unsigned()) {
        const uint64_t v = json.get<uint64_t>();
        if (v > hi) return false;
        unsignedOut = v;
        signedOut = v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                        ? static_cast<int64_t>(v)
                        : 0;
        return true;
    }
    if (json.is_number_integer()) {
        const int64_t v = json.get<int64_t>();
        // A negative value is checked only against lo, and a non-negative one only against hi; for
        // example -5 with lo 0 returns false.
        if (v < lo || (v >= 0 && static_cast<uint64_t>(v) > hi)) return false;
        signedOut = v;
        // A negative value gives unsignedOut 0; only the signed result is meaningful then.
        unsignedOut = v >= 0 ? static_cast<uint64_t>(v) : 0;
        return true;
    }
    return false;
}

constexpr auto kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// [seconds, microseconds], the microseconds from 0 to 999999.
bool SecondsAndMicros(const Json& json, int64_t& seconds, int64_t& micros) {
    int64_t s = 0;
    uint64_t u = 0;
    if (!json.is_array() || json.size() != 2 || !IntegerIn(json[0], INT64_MIN, kInt64Max, s, u)) {
        return false;
    }
    seconds = s;
    // s and u are reused for the microseconds, so 1000000 or -1 in the second slot makes the whole
    // pair fail.
    if (!IntegerIn(json[1], 0, 999999, s, u)) return false;
    micros = s;
    return true;
}

// A finite JSON number, or "nan", "inf", "-inf".
bool Real(const Json& json, double& out) {
    // Any JSON number counts, integers included; they are converted to double.
    if (json.is_number()) {
        out = json.get<double>();
        return true;
    }
    if (json.is_string()) {
        const std::string& s = json.get_ref<const std::string&>();
        if (s == "nan") {
            out = std::numeric_limits<double>::quiet_NaN();
        } else if (s == "inf") {
            out = std::numeric_limits<double>::infinity();
        } else if (s == "-inf") {
            out = -std::numeric_limits<double>::infinity();
        } else {
            return false;
        }
        return true;
    }
    return false;
}

// --- Fields of objects -----------------------------------------------------

void CheckKeys(const JsonReader& reader, const Json& object, const std::string& where,
               const char* className, std::initializer_list<const char*> keys) {
    for (const auto& item : object.items()) {
        if (item.key() == "$class") continue;
        bool known = false;
        for (const char* k : keys) known = known || item.key() == k;
        if (!known) {
            reader.Fail(Child(where, item.key()),
                        std::string("unknown field of ") + className + " '" + item.key() + "'");
        }
    }
}

// Returns a pointer into `object` that is valid only while `object` is alive, or null when the key
// is absent.
const Json* Field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// --- Parsing ---------------------------------------------------------------

Json ParseJson(std::string_view text, std::string_view source, bool objectOnly) {
    const std::string src(source);
    // The size limit is checked before any parsing, so oversized text is refused without being
    // read.
    if (text.size() > TK_kMaxTicketFileSize) {
        VARROW_NOT_A_TICKET(src + ": larger than " + std::to_string(TK_kMaxTicketFileSize) +
                            " bytes");
    }
    // One key set per open object: a key repeated in the same object is refused, while the same
    // key in sibling or nested objects is allowed.
    std::vector<std::set<std::string>> keys;  // keys of the objects being read
    std::string problem;
    Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth > static_cast<int>(TK_kMaxTicketNesting)) {
            problem = "nested deeper than " + std::to_string(TK_kMaxTicketNesting) + " levels";
            // A runtime_error, not a JSON exception, carries the problem out of the parser; the
            // handler below reports the saved text.
            throw std::runtime_error(problem);
        }
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key: {
                const std::string& key = parsed.get_ref<const std::string&>();
                if (!keys.empty() && !keys.back().insert(key).second) {
                    problem = "duplicate key '" + key + "'";
                    throw std::runtime_error(problem);
                }
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        Json json = Json::parse(text.begin(), text.end(), callback);
        if (objectOnly && !json.is_object())
            VARROW_NOT_A_TICKET(src + ": the text is no JSON object");
        return json;
    } catch (const Json::exception& e) {
        VARROW_NOT_A_TICKET(src + ": not valid JSON: " + e.what());
    } catch (const std::runtime_error&) {
        VARROW_NOT_A_TICKET(src + ": " + problem);
    }
}

void CheckTravels(const NQ_TAny& value, std::string_view source) {
    try {
        // A round trip through the packer: the value is packed, the magic prefix is skipped, and
        // the rest is unpacked with the margin; any failure means the value cannot travel.
        const std::string packed = NQ_PackValue(value);
        NQ_TUnpacker unpacker(std::string_view(packed).substr(NQ_kPackMagic.size()),
                              TK_kTravelMargin);
        unpacker.UnpackValue();
        unpacker.ExpectEnd();
    } catch (const NQ_EException& e) {
        VARROW_NOT_A_TICKET(
            std::string(source) +
            ": the content cannot travel through the middleware: " + e.NQ_Message().Utf8());
    }
}

// --- Reading ---------------------------------------------------------------

void JsonReader::Fail(const std::string& where, const std::string& what) const {
    // An empty path stands for the document root and is shown as "/".
    ThrowNotATicket(mSource + ": " + (where.empty() ? "/" : where) + ": " + what, __FILE__,
                    __LINE__);
}

NQ_TString JsonReader::SubstituteUrl(const std::string& text) const {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find("${", pos);
        if (open == std::string::npos) break;
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string::npos) break;
        out.append(text, pos, open - pos);
        auto it = mOptions.variables.find(text.substr(open + 2, close - open - 2));
        if (it == mOptions.variables.end()) {
            out.append(text, open, close + 1 - open);
        } else {
            // Escaped, so that the value stays one path and never adds URL syntax.
            static constexpr char kHex[] = "0123456789ABCDEF";
            for (unsigned char c : it->second) {
                // "/" stays plain, so a variable may hold several path segments; everything else
                // outside the unreserved set is escaped.
                const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   (c >= '0' && c <= '9') || std::strchr("/-._~", c) != nullptr;
                // strchr also matches the terminating NUL, so a zero byte would count as plain
                // without this check; it is written as "%00" instead.
                if (plain && c != '\0') {
                    out += static_cast<char>(c);
                } else {
                    out += '%';
                    // The high and low halves of the byte give the two hex digits, e.g. 0x20 gives
                    // "%20".
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
            }
        }
        pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    return NQ_TString(out);
}

// Plain JSON maps to default types: text to NQ_TString, integers to NQ_TInt32, other numbers to
// NQ_TDouble, arrays to NQ_TArray, and objects to a dictionary, a typed form or a class object.
NQ_TAny JsonReader::Value(const Json& json, const std::string& where, const char* defaultClass) {
    switch (json.type()) {
        case Json::value_t::string: {
            // A file URL kept as text (a smart URL value) names site folders like "$url".
            const std::string& text = json.get_ref<const std::string&>();
            if (text.rfind("file://", 0) == 0) return NQ_TAny(SubstituteUrl(text));
            return NQ_TAny(NQ_TString(text));
        }
        case Json::value_t::boolean:
            return NQ_TAny(NQ_TBool(json.get<bool>()));
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            int64_t s = 0;
            uint64_t u = 0;
            // Plain integers must fit 32 bits: 3000000000 fails here and must be written as
            // {"$int64": 3000000000} or {"$uint32": 3000000000}.
            if (!IntegerIn(json, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), s, u)) {
                Fail(where, "the integer " + json.dump() +
                                " does not fit 32 bits; write it with a typed form such as "
                                "{\"$int64\": ...}");
            }
            return NQ_TAny(NQ_TInt32(static_cast<int32_t>(s)));
        }
        case Json::value_t::number_float:
            return NQ_TAny(NQ_TDouble(json.get<double>()));
        case Json::value_t::array: {
            NQ_TArray array;
            std::size_t i = 0;
            for (const Json& element : json) {
                // defaultClass goes to each element, so an array at a ticket place reads every
                // untagged element as that class.
                array.Append(Value(element, Child(where, i), defaultClass));
                ++i;
            }
            return NQ_TAny(std::move(array));
        }
        case Json::value_t::object:
            if (HasTagKey(json)) return Tagged(json, where);
            // An untagged object at a class place is read as that class; elsewhere it becomes a
            // dictionary whose values get no default class.
            if (defaultClass != nullptr) return Object(defaultClass, json, where);
            {
                NQ_TDict dict;
                for (const auto& item : json.items()) {
                    dict.Add(NQ_TString(item.key()), Value(item.value(), Child(where, item.key())));
                }
                return NQ_TAny(std::move(dict));
            }
        case Json::value_t::null:
            Fail(where, "null stands only in {\"$illegal\": null} and {\"$empty\": null}");
        default:
            Fail(where, "unexpected JSON value");
    }
}

NQ_TAny JsonReader::Tagged(const Json& json, const std::string& where) {
    // With "$class" the other keys are the object's fields, and none of them may start with "$".
    if (json.contains("$class")) {
        const Json& cls = json["$class"];
        if (!cls.is_string()) Fail(Child(where, "$class"), "the class name must be a text");
        for (const auto& item : json.items()) {
            if (item.key() != "$class" && IsTagKey(item.key())) {
                Fail(Child(where, item.key()), "a field of an object cannot start with \"$\"");
            }
        }
        return Object(cls.get<std::string>(), json, where);
    }
    // Without "$class", the tag must be the object's only key: {"$int8": 5} is read, {"$int8": 5,
    // "x": 1} is refused.
    if (json.size() != 1) Fail(where, "an object with a \"$\" key must have that key alone");
    const std::string& tag = json.begin().key();
    const Json& v = json.begin().value();
    const std::string at = Child(where, tag);
    int64_t s = 0;
    uint64_t u = 0;
    auto integer = [&](int64_t lo, uint64_t hi) {
        if (!IntegerIn(v, lo, hi, s, u))
            Fail(at,
                 "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
    };
    if (tag == "$int8") {
        // Signed forms take the value from s; the unsigned forms below take it from u, which holds
        // values above INT64_MAX.
        integer(INT8_MIN, INT8_MAX);
        return NQ_TAny(NQ_TInt8(static_cast<int8_t>(s)));
    }
    if (tag == "$int16") {
        integer(INT16_MIN, INT16_MAX);
        return NQ_TAny(NQ_TInt16(static_cast<int16_t>(s)));
    }
    if (tag == "$int32") {
        integer(INT32_MIN, INT32_MAX);
        return NQ_TAny(NQ_TInt32(static_cast<int32_t>(s)));
    }
    if (tag == "$int64") {
        integer(INT64_MIN, kInt64Max);
        return NQ_TAny(NQ_TInt64(s));
    }
    if (tag == "$uint8") {
        integer(0, UINT8_MAX);
        return NQ_TAny(NQ_TUInt8(static_cast<uint8_t>(u)));
    }
    if (tag == "$uint16") {
        integer(0, UINT16_MAX);
        return NQ_TAny(NQ_TUInt16(static_cast<uint16_t>(u)));
    }
    if (tag == "$uint32") {
        integer(0, UINT32_MAX);
        return NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(u)));
    }
    if (tag == "$uint64") {
        integer(0, UINT64_MAX);
        return NQ_TAny(NQ_TUInt64(u));
    }
    if (tag == "$double" || tag == "$float") {
        double d = 0;
        if (!Real(v, d)) Fail(at, "expected a number, \"nan\", \"inf\" or \"-inf\"");
        if (tag == "$double") return NQ_TAny(NQ_TDouble(d));
        // NaN and the infinities pass, but a finite number beyond float range fails; for example
        // 1e39 fails for "$float" and passes for "$double".
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) Fail(at, "the number does not fit a float");
        return NQ_TAny(NQ_TFloat(static_cast<float>(d)));
    }
    if (tag == "$string") {
        if (!v.is_string()) Fail(at, "expected a text");
        return NQ_TAny(NQ_TString(v.get_ref<const std::string&>()));
    }
    if (tag == "$list" || tag == "$array") {
        if (!v.is_array()) Fail(at, "expected an array");
        // The elements are read with no default class; "$list" then copies the same elements into
        // a list.
        NQ_TAny array = Value(v, at);
        if (tag == "$array") return array;
        NQ_TList list;
        for (const NQ_TAny& e : array.DynamicCast<NQ_TArray>(__FILE__, __LINE__)) list.Append(e);
        return NQ_TAny(std::move(list));
    }
    // "$dict" forces a dictionary even where a default class would apply, and its values get no
    // default class.
    if (tag == "$dict") {
        if (!v.is_object()) Fail(at, "expected an object");
        NQ_TDict dict;
        for (const auto& item : v.items()) {
            dict.Add(NQ_TString(item.key()), Value(item.value(), Child(at, item.key())));
        }
        return NQ_TAny(std::move(dict));
    }
    if (tag == "$url") {
        if (!v.is_string()) Fail(at, "expected the URL as a text");
        try {
            // Substitution runs before the URL is built; a text the URL constructor refuses
            // becomes a reading failure at this path.
            return NQ_TAny(NQ_TURL(SubstituteUrl(v.get<std::string>())));
        } catch (const NQ_EException& e) {
            Fail(at, "not a URL: " + e.NQ_Message().Utf8());
        }
    }
    if (tag == "$userinfo") {
        if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) {
            Fail(at, "expected [\"name\", \"domain\"]");
        }
        return NQ_TAny(
            NQ_TUserInfo(NQ_TString(v[0].get<std::string>()), NQ_TString(v[1].get<std::string>())));
    }
    if (tag == "$time") {
        if (v.is_string()) {
            auto t = ParseUtcTime(v.get_ref<const std::string&>());
            if (!t) Fail(at, "expected a UTC time such as \"2024-05-07T14:03:09Z\"");
            return NQ_TAny(NQ_TTime(t->seconds, t->micros));
        }
        int64_t seconds = 0, micros = 0;
        // The pair form is [seconds, microseconds], with microseconds from 0 to 999999.
        if (SecondsAndMicros(v, seconds, micros)) return NQ_TAny(NQ_TTime(seconds, micros));
        Fail(at, "expected a UTC time text or [seconds, microseconds]");
    }
    if (tag == "$interval") {
        // A single integer means whole seconds with zero microseconds; otherwise the pair form is
        // tried.
        if (IntegerIn(v, INT64_MIN, kInt64Max, s, u)) return NQ_TAny(NQ_TInterval(s, 0));
        int64_t seconds = 0, micros = 0;
        if (SecondsAndMicros(v, seconds, micros)) return NQ_TAny(NQ_TInterval(seconds, micros));
        Fail(at, "expected seconds or [seconds, microseconds]");
    }
    if (tag == "$illegal" || tag == "$empty") {
        if (!v.is_null()) Fail(at, "expected null");
        // "$illegal" gives the illegal value and "$empty" gives an empty NQ_TAny; both require
        // exactly null.
        return tag == "$illegal" ? NQ_TAny::MakeIllegal() : NQ_TAny();
    }
    if (tag == "$packed") {
        std::string bytes;
        if (!v.is_string() || !Base64Decode(v.get_ref<const std::string&>(), bytes)) {
            Fail(at, "expected Base64 text");
        }
        try {
            // The decoded bytes are unpacked as one value; an unpacking error becomes a reading
            // failure here.
            return NQ_UnpackValue(bytes);
        } catch (const NQ_EException& e) {
            Fail(at, "malformed packed value: " + e.NQ_Message().Utf8());
        }
    }
    Fail(at, "unknown typed form '" + tag + "'");
}

namespace {

// Typed fields of the library's objects.
class FieldReader {
public:
    FieldReader(JsonReader& reader, const Json& object, const std::string& where)
        : mReader(reader), mObject(object), mWhere(where) {}

    // Reads the fields of one object with the types the library expects. A missing field gives a
    // default value: empty text, false, the given `absent`, 0, an empty array or an empty
    // dictionary.
    NQ_TAny Any(const char* key, const char* defaultClass = nullptr) {
        const Json* f = Field(mObject, key);
        return f == nullptr ? NQ_TAny() : mReader.Value(*f, Child(mWhere, key), defaultClass);
    }
    NQ_TString Text(const char* key) {
        const NQ_TAny v = Any(key);
        if (v.IsEmpty()) return NQ_TString();
        if (auto* s = v.TryCast<NQ_TString>()) return *s;
        Fail(key, "expected a text");
    }
    bool Bool(const char* key) {
        const NQ_TAny v = Any(key);
        if (v.IsEmpty()) return false;
        if (auto* b = v.TryCast<NQ_TBool>()) return b->Value();
        Fail(key, "expected true or false");
    }
    int32_t Int32(const char* key, int32_t absent) {
        const NQ_TAny v = Any(key);
        if (v.IsEmpty()) return absent;
        if (auto* i = v.TryCast<NQ_TInt32>()) return i->Value();
        Fail(key, "expected an integer");
    }
    uint32_t UInt32(const char* key) {
        const NQ_TAny v = Any(key);
        if (v.IsEmpty()) return 0;
        // Plain JSON integers arrive as NQ_TInt32, so non-negative ones are accepted here; values
        // above INT32_MAX need {"$uint32": ...}.
        if (auto* i = v.TryCast<NQ_TInt32>(); i != nullptr && i->Value() >= 0) {
            return static_cast<uint32_t>(i->Value());
        }
        if (auto* i = v.TryCast<NQ_TUInt32>()) return i->Value();
        Fail(key, "expected an integer of 0 or more");
    }
    NQ_TArray Array(const char* key, const char* elementClass = nullptr) {
        const Json* f = Field(mObject, key);
        if (f == nullptr) return NQ_TArray();
        // The field must be a literal JSON array; the "$array" and "$list" forms are refused here.
        if (!f->is_array()) Fail(key, "expected an array");
        NQ_TAny v = mReader.Value(*f, Child(mWhere, key), elementClass);
        return std::move(v.DynamicCast<NQ_TArray>(__FILE__, __LINE__));
    }
    NQ_TDict Dict(const char* key, const char* valueClass = nullptr) {
        const Json* f = Field(mObject, key);
        if (f == nullptr) return NQ_TDict();
        const std::string at = Child(mWhere, key);
        const Json* entries = f;
        std::string entriesAt = at;
        // Accepts a plain object or the wrapper {"$dict": {...}}; the wrapper lets entries whose
        // keys start with "$" be read.
        if (f->is_object() && f->size() == 1 && f->contains("$dict")) {
            entries = &(*f)["$dict"];
            entriesAt = Child(at, "$dict");
        }
        // A plain object with a "$" key is refused rather than read as a typed form.
        if (!entries->is_object() || (entries == f && HasTagKey(*f))) {
            Fail(key, "expected an object");
        }
        NQ_TDict dict;
        for (const auto& item : entries->items()) {
            dict.Add(NQ_TString(item.key()),
                     mReader.Value(item.value(), Child(entriesAt, item.key()), valueClass));
        }
        return dict;
    }
    // A plain text here is the URL itself.
    NQ_TURL URL(const char* key) {
        return ShortForm<NQ_TURL>(
            key, [](const Json& f) { return f.is_string(); }, "$url", "expected a URL text");
    }
    NQ_TUserInfo User(const char* key) {
        return ShortForm<NQ_TUserInfo>(
            key, [](const Json& f) { return f.is_array(); }, "$userinfo",
            "expected [\"name\", \"domain\"]");
    }

    [[noreturn]] void Fail(const char* key, const std::string& what) {
        mReader.Fail(Child(mWhere, key), what);
    }

private:
    // A field of class T, also written in its short form (`isShort`): the body
    // of the typed form `tag` without the tag around it.
    template <typename T>
    T ShortForm(const char* key, bool (*isShort)(const Json&), const char* tag,
                const char* expected) {
        const Json* f = Field(mObject, key);
        if (f == nullptr) return T();
        if (isShort(*f)) {
            const Json tagged = Json::object({{tag, *f}});
            return mReader.Value(tagged, Child(mWhere, key)).DynamicCast<T>(__FILE__, __LINE__);
        }
        // Any other form, such as the full tagged object, must still read as a T.
        const NQ_TAny v = Any(key);
        if (auto* x = v.TryCast<T>()) return *x;
        Fail(key, expected);
    }

    JsonReader& mReader;
    const Json& mObject;
    std::string mWhere;
};

}  // namespace

TK_TTicket JsonReader::Ticket(const Json& json, const std::string& where) {
    if (!json.is_object()) Fail(where, "expected a ticket object");
    // "$class" may be left out, but when present it must name the ticket class.
    if (const Json* cls = Field(json, "$class"); cls != nullptr && *cls != kTicketClass) {
        Fail(Child(where, "$class"), "expected a TK_TTicket here");
    }
    CheckKeys(*this, json, where, kTicketClass,
              {"Name",
               "TaskName",
               "SourceType",
               "OrderId",
               "JID",
               "JobName",
               "ProductPartID",
               "CanvasId",
               "QMRTID",
               "UserName",
               "JobFolderURL",
               "OutputDir",
               "CanHandleMultipleInput",
               "Inputs",
               "Outputs",
               "Reports",
               "Results",
               "OutputContextDefinitions",
               "Parameters",
               "TaskInfo",
               "TicketChain",
               "SequenceTickets",
               "PublicParameters"});
    FieldReader f(*this, json, where);
    TK_TTicket t;
    t.SetName(f.Text("Name"));
    t.SetTaskName(f.Text("TaskName"));
    t.SetSourceType(f.Text("SourceType"));
    t.SetOrderId(f.Text("OrderId"));
    t.SetJID(f.Text("JID"));
    t.SetJobName(f.Text("JobName"));
    t.SetProductPartID(f.Text("ProductPartID"));
    t.SetCanvasId(f.Text("CanvasId"));
    t.SetQMRTID(f.Text("QMRTID"));
    t.SetUserName(f.User("UserName"));
    t.SetJobFolderURL(f.URL("JobFolderURL"));
    t.SetOutputDir(f.URL("OutputDir"));
    t.SetCanHandleMultipleInput(f.Bool("CanHandleMultipleInput"));
    t.Inputs() = f.Array("Inputs");
    t.Outputs() = f.Array("Outputs");
    t.Reports() = f.Array("Reports");
    t.Results() = f.Dict("Results");
    t.OutputContextDefinitions() = f.Dict("OutputContextDefinitions");
    // Parameters and TaskInfo are assigned only when present, so an absent field keeps the value a
    // new TK_TTicket starts with, not an empty NQ_TAny.
    if (Field(json, "Parameters") != nullptr) t.Parameters() = f.Any("Parameters");
    if (Field(json, "TaskInfo") != nullptr) t.TaskInfo() = f.Any("TaskInfo");
    // Untagged entries of TicketChain and elements of SequenceTickets are read as tickets, and
    // PublicParameters elements as groups, so nested tickets are checked with the same rules.
    t.TicketChain() = f.Dict("TicketChain", kTicketClass);
    t.SequenceTickets() = f.Array("SequenceTickets", kTicketClass);
    t.PublicParameters() = f.Array("PublicParameters", kGroupClass);
    return t;
}

NQ_TAny JsonReader::Object(const std::string& className, const Json& json,
                           const std::string& where) {
    FieldReader f(*this, json, where);
    const char* cls = className.c_str();
    // Ticket checks "$class" and the keys itself, so the ticket branch skips CheckKeys here.
    if (className == kTicketClass) return NQ_TAny(Ticket(json, where));
    if (className == kGroupClass) {
        CheckKeys(*this, json, where, cls, {"Name", "PublicParameters"});
        TK_TPublicParameterGroup g(f.Text("Name"));
        g.PublicParameters() = f.Array("PublicParameters", kPublicParameterClass);
        return NQ_TAny(std::move(g));
    }
    if (className == kPublicParameterClass) {
        CheckKeys(
            *this, json, where, cls,
            {"Name", "Caption", "Paths", "RestrictedValues", "Types", "DefaultRestrictedIndex"});
        TK_TPublicParameter p;
        p.SetName(f.Text("Name"));
        p.SetCaption(f.Text("Caption"));
        p.Paths() = f.Array("Paths");
        p.RestrictedValues() = f.Array("RestrictedValues", kRestrictedValueClass);
        p.Types() = f.Array("Types");
        // Three forms are accepted: {"$illegal": null}, a 32-bit integer, or an absent field,
        // which leaves the index unchanged.
        const NQ_TAny index = f.Any("DefaultRestrictedIndex");
        if (index.IsIllegal()) {
            p.SetIllegalDefaultRestrictedIndex();
        } else if (auto* i = index.TryCast<NQ_TInt32>()) {
            p.SetDefaultRestrictedIndex(i->Value());
        } else if (!index.IsEmpty()) {
            f.Fail("DefaultRestrictedIndex", "expected an integer or {\"$illegal\": null}");
        }
        return NQ_TAny(std::move(p));
    }
    if (className == kRestrictedValueClass) {
        CheckKeys(*this, json, where, cls, {"Name", "Values"});
        return NQ_TAny(TK_TRestrictedValue(f.Text("Name"), f.Array("Values")));
    }
    if (className == "TK_TSimpleType") {
        CheckKeys(*this, json, where, cls, {"Kind", "Smart"});
        return NQ_TAny(TK_TSimpleType(f.Int32("Kind", TK_TSimpleType::kNone), f.Bool("Smart")));
    }
    if (className == "TK_TUnitType") {
        CheckKeys(*this, json, where, cls, {"UnitKind", "Smart"});
        return NQ_TAny(TK_TUnitType(f.UInt32("UnitKind"), f.Bool("Smart")));
    }
    if (className == "TK_TPopupType") {
        CheckKeys(*this, json, where, cls, {"Captions", "Values", "Smart"});
        TK_TPopupType p;
        p.Captions() = f.Array("Captions");
        const NQ_TAny values = f.Any("Values");
        if (!values.IsEmpty()) {
            // Values is kept as read, either array or list, so the form in the file is preserved.
            if (!values.Is<NQ_TArray>() && !values.Is<NQ_TList>()) {
                f.Fail("Values", "expected an array or {\"$list\": [...]}");
            }
            p.SetValues(values);
        }
        p.SetSmart(f.Bool("Smart"));
        return NQ_TAny(std::move(p));
    }
    if (className == "TK_TURLType") {
        CheckKeys(*this, json, where, cls, {"FolderList", "Smart", "EntryPattern"});
        return NQ_TAny(TK_TURLType(f.Bool("FolderList"), f.Bool("Smart"), f.Text("EntryPattern")));
    }
    if (className == "TK_TRPCType") {
        CheckKeys(*this, json, where, cls,
                  {"Service", "Method", "Request", "NoneOption", "AnswerForm", "Smart"});
        TK_TRPCType r;
        r.SetService(f.Text("Service"));
        r.SetMethod(f.Text("Method"));
        r.Request() = f.Dict("Request");
        r.SetNoneOption(f.Bool("NoneOption"));
        // An absent AnswerForm falls back to kAnswerTexts, as an absent Kind of TK_TSimpleType
        // falls back to kNone.
        r.SetAnswerForm(f.Int32("AnswerForm", TK_TRPCType::kAnswerTexts));
        r.SetSmart(f.Bool("Smart"));
        return NQ_TAny(std::move(r));
    }
    if (className == "TK_TCustomSettingsType") {
        CheckKeys(*this, json, where, cls, {"Presets", "RootName", "SubFolder", "Wildcard"});
        TK_TCustomSettingsType c;
        c.Presets() = f.Array("Presets");
        c.SetRootName(f.Text("RootName"));
        c.SetSubFolder(f.Text("SubFolder"));
        c.SetWildcard(f.Text("Wildcard"));
        return NQ_TAny(std::move(c));
    }
    if (className == "TK_TListType") {
        CheckKeys(*this, json, where, cls, {"Names", "Types", "Captions"});
        return NQ_TAny(TK_TListType(f.Array("Names"), f.Array("Types"), f.Array("Captions")));
    }
    if (className == "TK_TInkSelectionType") {
        CheckKeys(*this, json, where, cls,
                  {"AllowsRulingAndAngle", "AllowsDotShape", "AllowsMerge", "GroupsAllInks"});
        return NQ_TAny(TK_TInkSelectionType(f.Bool("AllowsRulingAndAngle"),
                                            f.Bool("AllowsDotShape"), f.Bool("AllowsMerge"),
                                            f.Bool("GroupsAllInks")));
    }
    // The error path points at "$class" even when the class came from a default place.
    Fail(Child(where, "$class"), "unknown class '" + className + "'");
}

TK_TTicket TicketFromText(std::string_view text, const TK_TTicketFileOptions& options,
                          std::string_view source) {
    // The text must be one JSON object within the size, depth and duplicate-key limits; the ticket
    // is read from the root path "".
    const Json json = ParseJson(text, source);
    JsonReader reader(options, source);
    TK_TTicket ticket = reader.Ticket(json, "");
    // The default name applies only when the file gave no Name or an empty one.
    if (ticket.Name().Empty() && !options.defaultName.empty()) {
        ticket.SetName(NQ_TString(options.defaultName));
    }
    // Checked last, on the finished ticket, so nested tickets and parameters count toward the
    // travel limits too.
    CheckTravels(NQ_TAny(ticket), source);
    return ticket;
}

}  // namespace Varrow
