#include <wfsim/SiteValue.h>

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTime.h>
#include <nqtypes/NQ_TURL.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <limits>

namespace WorkflowSim {

using nlohmann::json;

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw SiteError(where + ": " + what);
}

// nlohmann::json stores non-negative integers as unsigned and negatives as signed, so each branch
// checks against Int's own limits. {"$uint8": 300} and {"$uint8": -1} both fail as out of range,
// and a float such as 1.5 fails as not an integer.
template <class Int>
Int IntegerOf(const json& value, const std::string& where) {
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
            Fail(where, "number out of range");
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if constexpr (std::is_signed_v<Int>) {
            if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
                v > static_cast<int64_t>(std::numeric_limits<Int>::max()))
                Fail(where, "number out of range");
        } else {
            if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<Int>::max())
                Fail(where, "number out of range");
        }
        return static_cast<Int>(v);
    }
    Fail(where, "must be an integer");
}

// Returns a reference into the json value, valid as long as that value lives.
const std::string& TextOf(const json& value, const std::string& where) {
    if (!value.is_string()) Fail(where, "must be a text");
    return value.get_ref<const std::string&>();
}

NQ_TAny Convert(const json& value, const Site& site, SiteValue::Objects objects,
                const std::string& where, int depth);

// Tree keys may not be empty, contain "/" or start with "$". Every nested object inside a tree
// becomes a tree too, whatever mode the caller used.
NQ_TTree Tree(const json& object, const Site& site, const std::string& where, int depth) {
    if (depth > Site::kMaxDepth) Fail(where, "nested too deeply");
    if (!object.is_object()) Fail(where, "must be an object");
    NQ_TTree tree;
    for (const auto& [key, value] : object.items()) {
        if (key.empty() || key.find('/') != std::string::npos || key[0] == '$')
            Fail(where, "bad key \"" + key + "\"");
        tree.SetAt(NQ_TString(key),
                   Convert(value, site, SiteValue::Objects::AsTree, where + "/" + key, depth + 1));
    }
    return tree;
}

template <class Container>
Container Sequence(const json& value, const Site& site, SiteValue::Objects objects,
                   const std::string& where, int depth) {
    // Each element is one level deeper and keeps the caller's Objects mode. Its path gains its
    // index, as in "where[2]".
    if (!value.is_array()) Fail(where, "must be a JSON list");
    Container out;
    for (size_t i = 0; i < value.size(); ++i)
        out.Append(
            Convert(value[i], site, objects, where + "[" + std::to_string(i) + "]", depth + 1));
    return out;
}

NQ_TAny Typed(const std::string& type, const json& value, const Site& site,
              SiteValue::Objects objects, const std::string& where, int depth) {
    if (type == "$int8") return NQ_TAny(NQ_TInt8(IntegerOf<int8_t>(value, where)));
    if (type == "$uint8") return NQ_TAny(NQ_TUInt8(IntegerOf<uint8_t>(value, where)));
    if (type == "$int16") return NQ_TAny(NQ_TInt16(IntegerOf<int16_t>(value, where)));
    if (type == "$uint16") return NQ_TAny(NQ_TUInt16(IntegerOf<uint16_t>(value, where)));
    if (type == "$int32") return NQ_TAny(NQ_TInt32(IntegerOf<int32_t>(value, where)));
    if (type == "$uint32") return NQ_TAny(NQ_TUInt32(IntegerOf<uint32_t>(value, where)));
    if (type == "$int64") return NQ_TAny(NQ_TInt64(IntegerOf<int64_t>(value, where)));
    if (type == "$uint64") return NQ_TAny(NQ_TUInt64(IntegerOf<uint64_t>(value, where)));
    // $double accepts integer JSON numbers as well as floats.
    if (type == "$double") {
        if (!value.is_number()) Fail(where, "must be a number");
        return NQ_TAny(NQ_TDouble(value.get<double>()));
    }
    if (type == "$string") return NQ_TAny(NQ_TString(TextOf(value, where)));
    if (type == "$url") {
        // Placeholders are expanded before the URL is parsed. NQ exceptions from the URL and time
        // parsers become SiteError with the same path.
        const std::string text = site.Expand(TextOf(value, where), where);
        try {
            return NQ_TAny(NQ_TURL(NQ_TString(text)));
        } catch (const NQ_EException& e) {
            Fail(where, std::string("not a URL: ") + e.what());
        }
    }
    if (type == "$userinfo") {
        if (value.is_array() && value.size() == 2)
            return NQ_TAny(NQ_TUserInfo(NQ_TString(TextOf(value[0], where)),
                                        NQ_TString(TextOf(value[1], where))));
        const std::string& text = TextOf(value, where);
        const size_t at = text.rfind('@');
        if (at == std::string::npos) return NQ_TAny(NQ_TUserInfo(NQ_TString(text), NQ_TString()));
        return NQ_TAny(
            NQ_TUserInfo(NQ_TString(text.substr(0, at)), NQ_TString(text.substr(at + 1))));
    }
    if (type == "$time") {
        try {
            return NQ_TAny(NQ_TTime::FromISO8601(NQ_TString(TextOf(value, where))));
        } catch (const NQ_EException& e) {
            Fail(where, std::string("not a time: ") + e.what());
        }
    }
    if (type == "$list") return NQ_TAny(Sequence<NQ_TList>(value, site, objects, where, depth));
    if (type == "$array") return NQ_TAny(Sequence<NQ_TArray>(value, site, objects, where, depth));
    // The nested tree counts one level deeper than the typed object around it.
    if (type == "$tree") return NQ_TAny(Tree(value, site, where, depth + 1));
    if (type == "$dict") {
        // Dictionary keys are not checked, and nested objects become dictionaries.
        if (!value.is_object()) Fail(where, "must be an object");
        NQ_TDict dict;
        for (const auto& [key, element] : value.items())
            dict.Add(NQ_TString(key), Convert(element, site, SiteValue::Objects::AsDict,
                                              where + "/" + key, depth + 1));
        return NQ_TAny(std::move(dict));
    }
    Fail(where, "unknown value type \"" + type + "\"");
}

NQ_TAny Convert(const json& value, const Site& site, SiteValue::Objects objects,
                const std::string& where, int depth) {
    if (depth > Site::kMaxDepth) Fail(where, "nested too deeply");
    switch (value.type()) {
        case json::value_t::string:
            return NQ_TAny(NQ_TString(value.get_ref<const std::string&>()));
        case json::value_t::boolean:
            return NQ_TAny(NQ_TBool(value.get<bool>()));
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            // Plain integers are always 32-bit, so 3000000000 fails. A wider type needs an
            // explicit "$int64" or similar.
            return NQ_TAny(NQ_TInt32(IntegerOf<int32_t>(value, where)));
        case json::value_t::number_float:
            return NQ_TAny(NQ_TDouble(value.get<double>()));
        case json::value_t::array:
            return NQ_TAny(Sequence<NQ_TList>(value, site, objects, where, depth));
        case json::value_t::object: {
            // A single "$" key anywhere makes the object typed. {"$int8": 1, "x": 2} is therefore
            // rejected, not read as a tree or dictionary.
            bool typed = false;
            for (const auto& [key, element] : value.items()) {
                if (!key.empty() && key[0] == '$') typed = true;
            }
            if (typed) {
                if (value.size() != 1) Fail(where, "a typed value has exactly one \"$\" key");
                return Typed(value.begin().key(), value.begin().value(), site, objects, where,
                             depth);
            }
            if (objects == SiteValue::Objects::AsTree)
                return NQ_TAny(Tree(value, site, where, depth));
            return Typed("$dict", value, site, objects, where, depth);
        }
        default:
            // JSON null ends here.
            Fail(where, "null and other JSON values are not allowed");
    }
}

}  // namespace

NQ_TAny SiteValue::FromJson(const json& value, const Site& site, Objects objects,
                            const std::string& where) {
    // Starts at depth 0; where prefixes every error path.
    return Convert(value, site, objects, where, 0);
}

NQ_TTree SiteValue::TreeFromJson(const json& object, const Site& site, const std::string& where) {
    // The top value must be an object, and its keys follow the tree rules.
    return Tree(object, site, where, 0);
}

}  // namespace WorkflowSim
