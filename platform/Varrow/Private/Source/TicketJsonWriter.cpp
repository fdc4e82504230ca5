// Writing the ticket-file notation: middleware values and the ticket library's objects ->
// JSON, the mirror of the reader.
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

// JSON has no literals for NaN or infinity, so these become the strings "nan", "inf" and "-inf".
// Finite values stay numbers. Callers put the result under a "$double" or "$float" tag.
Json RealJson(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return v;
}

}  // namespace

// Strict mode throws on text the JSON library cannot encode, and the library exception is rethrown
// as TK_ETicketException with its message. Otherwise such text is replaced and no exception
// arises. An indent of -1 writes everything on one line.
std::string Dump(const Json& json, int indent, bool strict) {
    try {
        return json.dump(indent, ' ', false,
                         strict ? Json::error_handler_t::strict : Json::error_handler_t::replace);
    } catch (const Json::exception& e) {
        NQ_THROW(
            TK_ETicketException(NQ_TString(std::string("Cannot write ticket text: ") + e.what())));
    }
}

// --- Writing ---------------------------------------------------------------

namespace {

// Empty text is left out, so the output holds only the fields that are set.
void PutText(Json& out, const char* key, const NQ_TString& v) {
    if (!v.Empty()) out[key] = v.Utf8();
}
// Only true is written; a missing key stands for false.
void PutBool(Json& out, const char* key, bool v) {
    if (v) out[key] = true;
}
// The elementClass is handed to ValueJson for each element, so ticket-library objects of exactly
// that class lose their "$class" key inside this array.
void PutArray(Json& out, const char* key, const NQ_TArray& v, const char* elementClass = nullptr) {
    if (v.Empty()) return;
    Json a = Json::array();
    for (const NQ_TAny& e : v) a.push_back(ValueJson(e, elementClass));
    out[key] = std::move(a);
}

// A dict is written as a plain JSON object unless a key passes IsTagKey or forceTag is set; then
// it is wrapped. For example, {"a":1} stays {"a":1}, but with forceTag it becomes
// {"$dict":{"a":1}}.
Json DictJson(const NQ_TDict& dict, const char* valueClass, bool forceTag) {
    Json o = Json::object();
    bool needsTag = forceTag;
    for (const auto& [key, value] : dict) {
        // Once one key needs the tag, the whole dict is wrapped; the loop keeps going only to
        // convert the remaining values.
        needsTag = needsTag || IsTagKey(key);
        o[key] = ValueJson(value, valueClass);
    }
    if (!needsTag) return o;
    return Json::object({{"$dict", std::move(o)}});
}

void PutDict(Json& out, const char* key, const NQ_TDict& v, const char* valueClass = nullptr) {
    if (!v.Empty()) out[key] = DictJson(v, valueClass, false);
}

// Values with no JSON form of their own are packed to binary with NQ_PackValue and stored as
// Base64 text under "$packed".
Json Packed(const NQ_TAny& value) {
    return Json::object({{"$packed", transferkit::NetCode::EncodeBase64(NQ_PackValue(value))}});
}

}  // namespace

// Ticket, group, parameter and restricted-value objects get "$class" only when withClass is set.
// Every other object always gets it. Fields at their default (empty, false, or the kNoDefault
// index) are mostly left out.
Json ObjectJson(const NQ_TObject& object, bool withClass) {
    Json out = Json::object();
    auto put = [&](const char* cls) {
        if (withClass) out["$class"] = cls;
    };
    if (auto* t = dynamic_cast<const TK_TTicket*>(&object)) {
        put(kTicketClass);
        // Name is written even when empty, unlike the PutText fields.
        out["Name"] = t->Name().Utf8();
        PutText(out, "TaskName", t->TaskName());
        PutText(out, "SourceType", t->SourceType());
        PutText(out, "OrderId", t->OrderId());
        PutText(out, "JID", t->JID());
        PutText(out, "JobName", t->JobName());
        PutText(out, "ProductPartID", t->ProductPartID());
        PutText(out, "CanvasId", t->CanvasId());
        PutText(out, "QMRTID", t->QMRTID());
        // The user is a [name, domain] pair, written when either part is non-empty.
        if (!t->UserName().Name().Empty() || !t->UserName().Domain().Empty()) {
            out["UserName"] =
                Json::array({t->UserName().Name().Utf8(), t->UserName().Domain().Utf8()});
        }
        if (!t->JobFolderURL().IsEmpty())
            out["JobFolderURL"] = t->JobFolderURL().ToString(true).Utf8();
        if (!t->OutputDir().IsEmpty()) out["OutputDir"] = t->OutputDir().ToString(true).Utf8();
        PutBool(out, "CanHandleMultipleInput", t->CanHandleMultipleInput());
        PutArray(out, "Inputs", t->Inputs());
        PutArray(out, "Outputs", t->Outputs());
        PutArray(out, "Reports", t->GetReports());
        PutDict(out, "Results", t->Results());
        PutDict(out, "OutputContextDefinitions", t->OutputContextDefinitions());
        // Parameters and TaskInfo are omitted when they compare equal to an empty dictionary. Any
        // other value, including an unset one, goes through ValueJson.
        const NQ_TAny emptyDict{NQ_TDict()};
        if (t->Parameters() != emptyDict) out["Parameters"] = ValueJson(t->Parameters());
        if (t->TaskInfo() != emptyDict) out["TaskInfo"] = ValueJson(t->TaskInfo());
        // Tickets nested in the chain, the sequence and the groups drop "$class" when it equals
        // the class given here.
        PutDict(out, "TicketChain", t->TicketChain(), kTicketClass);
        PutArray(out, "SequenceTickets", t->SequenceTickets(), kTicketClass);
        PutArray(out, "PublicParameters", t->PublicParameters(), kGroupClass);
        return out;
    }
    if (auto* g = dynamic_cast<const TK_TPublicParameterGroup*>(&object)) {
        put(kGroupClass);
        out["Name"] = g->Name().Utf8();
        PutArray(out, "PublicParameters", g->PublicParameters(), kPublicParameterClass);
        return out;
    }
    if (auto* p = dynamic_cast<const TK_TPublicParameter*>(&object)) {
        put(kPublicParameterClass);
        out["Name"] = p->Name().Utf8();
        PutText(out, "Caption", p->Caption());
        PutArray(out, "Paths", p->Paths());
        PutArray(out, "RestrictedValues", p->RestrictedValues(), kRestrictedValueClass);
        // An index that is not legal is marked {"$illegal":null}. The kNoDefault index is omitted,
        // and any other index is written as a number.
        if (!p->HasLegalDefaultRestrictedIndex()) {
            out["DefaultRestrictedIndex"] = Json::object({{"$illegal", nullptr}});
        } else if (p->GetDefaultRestrictedIndex() != TK_TPublicParameter::kNoDefault) {
            out["DefaultRestrictedIndex"] = p->GetDefaultRestrictedIndex();
        }
        PutArray(out, "Types", p->Types());
        return out;
    }
    if (auto* r = dynamic_cast<const TK_TRestrictedValue*>(&object)) {
        put(kRestrictedValueClass);
        out["Name"] = r->Name().Utf8();
        PutArray(out, "Values", r->Values());
        return out;
    }
    // Types always carry their class: it is what tells them apart.
    out["$class"] = object.ClassName();
    if (auto* s = dynamic_cast<const TK_TSimpleType*>(&object)) {
        out["Kind"] = s->Kind();
        PutBool(out, "Smart", s->IsSmart());
    } else if (auto* u = dynamic_cast<const TK_TUnitType*>(&object)) {
        // Bare JSON integers are the form ValueJson gives NQ_TInt32, so only values that fit int32
        // are written bare. For example, 2147483648 becomes {"$uint32":2147483648}.
        if (u->UnitKind() <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            out["UnitKind"] = u->UnitKind();
        } else {
            out["UnitKind"] = ValueJson(NQ_TAny(NQ_TUInt32(u->UnitKind())));
        }
        PutBool(out, "Smart", u->IsSmart());
    } else if (auto* pp = dynamic_cast<const TK_TPopupType*>(&object)) {
        // Captions are wrapped in NQ_TAny so ValueJson can convert them like any other value.
        out["Captions"] = ValueJson(NQ_TAny(pp->Captions()));
        out["Values"] = ValueJson(pp->Values());
        PutBool(out, "Smart", pp->IsSmart());
    } else if (auto* url = dynamic_cast<const TK_TURLType*>(&object)) {
        PutBool(out, "FolderList", url->IsFolderList());
        PutBool(out, "Smart", url->IsSmart());
        PutText(out, "EntryPattern", url->EntryPattern());
    } else if (auto* rpc = dynamic_cast<const TK_TRPCType*>(&object)) {
        PutText(out, "Service", rpc->Service());
        PutText(out, "Method", rpc->Method());
        PutDict(out, "Request", rpc->Request());
        PutBool(out, "NoneOption", rpc->HasNoneOption());
        // kAnswerTexts is the default and is omitted; any other answer form is written as its
        // number.
        if (rpc->AnswerForm() != TK_TRPCType::kAnswerTexts) out["AnswerForm"] = rpc->AnswerForm();
        PutBool(out, "Smart", rpc->IsSmart());
    } else if (auto* cs = dynamic_cast<const TK_TCustomSettingsType*>(&object)) {
        PutArray(out, "Presets", cs->Presets());
        PutText(out, "RootName", cs->RootName());
        PutText(out, "SubFolder", cs->SubFolder());
        PutText(out, "Wildcard", cs->Wildcard());
    } else if (auto* l = dynamic_cast<const TK_TListType*>(&object)) {
        PutArray(out, "Names", l->Names());
        PutArray(out, "Types", l->Types());
        PutArray(out, "Captions", l->Captions());
    } else if (auto* ink = dynamic_cast<const TK_TInkSelectionType*>(&object)) {
        PutBool(out, "AllowsRulingAndAngle", ink->AllowsRulingAndAngle());
        PutBool(out, "AllowsDotShape", ink->AllowsDotShape());
        PutBool(out, "AllowsMerge", ink->AllowsMerge());
        PutBool(out, "GroupsAllInks", ink->GroupsAllInks());
    } else {
        // Classes not handled above have no notation, and writing one is an error. PrintObject
        // catches NQ_EException to fall back on a short text.
        NQ_THROW(TK_ETicketException(
            NQ_TString::Format("A %s has no ticket-file form", object.ClassName())));
    }
    return out;
}

// Only string, bool, int32 and finite double values map to plain JSON scalars. Every other scalar
// is wrapped in a "$" tag naming its type, such as {"$int64":5}.
Json ValueJson(const NQ_TAny& value, const char* defaultClass) {
    if (value.IsEmpty()) return Json::object({{"$empty", nullptr}});
    if (value.IsIllegal()) return Json::object({{"$illegal", nullptr}});
    // The value is neither empty nor illegal here, so it holds an object.
    const NQ_TObject& o = *value.Object();
    if (auto* v = dynamic_cast<const NQ_TString*>(&o)) return v->Utf8();
    if (auto* v = dynamic_cast<const NQ_TBool*>(&o)) return v->Value();
    if (auto* v = dynamic_cast<const NQ_TInt32*>(&o)) return v->Value();
    if (auto* v = dynamic_cast<const NQ_TDouble*>(&o)) {
        // A non-finite double has no JSON number, so it is tagged, for example {"$double":"nan"}.
        if (std::isfinite(v->Value())) return v->Value();
        return Json::object({{"$double", RealJson(v->Value())}});
    }
    // Floats are always tagged, even when finite, so they are never confused with bare doubles.
    if (auto* v = dynamic_cast<const NQ_TFloat*>(&o)) {
        return Json::object({{"$float", RealJson(static_cast<double>(v->Value()))}});
    }
    if (auto* v = dynamic_cast<const NQ_TInt8*>(&o)) return Json::object({{"$int8", v->Value()}});
    if (auto* v = dynamic_cast<const NQ_TInt16*>(&o)) return Json::object({{"$int16", v->Value()}});
    if (auto* v = dynamic_cast<const NQ_TInt64*>(&o)) return Json::object({{"$int64", v->Value()}});
    if (auto* v = dynamic_cast<const NQ_TUInt8*>(&o)) return Json::object({{"$uint8", v->Value()}});
    if (auto* v = dynamic_cast<const NQ_TUInt16*>(&o))
        return Json::object({{"$uint16", v->Value()}});
    if (auto* v = dynamic_cast<const NQ_TUInt32*>(&o))
        return Json::object({{"$uint32", v->Value()}});
    if (auto* v = dynamic_cast<const NQ_TUInt64*>(&o))
        return Json::object({{"$uint64", v->Value()}});
    // An array is a plain JSON array, and its elements inherit defaultClass.
    if (auto* v = dynamic_cast<const NQ_TArray*>(&o)) {
        Json a = Json::array();
        for (const NQ_TAny& e : *v) a.push_back(ValueJson(e, defaultClass));
        return a;
    }
    // A list is a tagged array. Its elements get no default class, so their objects keep "$class".
    if (auto* v = dynamic_cast<const NQ_TList*>(&o)) {
        Json a = Json::array();
        for (const NQ_TAny& e : *v) a.push_back(ValueJson(e));
        return Json::object({{"$list", std::move(a)}});
    }
    // With a default class in force, ticket objects lose "$class" and would look like plain JSON
    // objects. Forcing the "$dict" tag keeps dicts apart from them.
    if (auto* v = dynamic_cast<const NQ_TDict*>(&o))
        return DictJson(*v, nullptr, defaultClass != nullptr);
    if (auto* v = dynamic_cast<const NQ_TURL*>(&o)) {
        // The password is never written (nor shown).
        return Json::object({{"$url", v->ToString(true).Utf8()}});
    }
    if (auto* v = dynamic_cast<const NQ_TUserInfo*>(&o)) {
        return Json::object({{"$userinfo", Json::array({v->Name().Utf8(), v->Domain().Utf8()})}});
    }
    if (auto* v = dynamic_cast<const NQ_TTime*>(&o)) {
        // Times whose year is 0000..9999 and whose micros are at most 999999 become a UTC text.
        // Other times fall back to the pair [seconds, micros].
        if (auto text = FormatUtcTime(UtcTime{v->Seconds(), v->Micros()})) {
            return Json::object({{"$time", *text}});
        }
        return Json::object({{"$time", Json::array({v->Seconds(), v->Micros()})}});
    }
    if (auto* v = dynamic_cast<const NQ_TInterval*>(&o)) {
        // An interval with no microseconds is the bare second count; for example, 90 s gives
        // {"$interval":90}.
        if (v->Micros() == 0) return Json::object({{"$interval", v->Seconds()}});
        return Json::object({{"$interval", Json::array({v->Seconds(), v->Micros()})}});
    }
    const bool ticketClass = dynamic_cast<const TK_TTicket*>(&o) != nullptr ||
                             dynamic_cast<const TK_TPublicParameterGroup*>(&o) != nullptr ||
                             dynamic_cast<const TK_TPublicParameter*>(&o) != nullptr ||
                             dynamic_cast<const TK_TRestrictedValue*>(&o) != nullptr ||
                             dynamic_cast<const TK_ITypeInfo*>(&o) != nullptr;
    // Only ticket-library classes have a readable notation; every other object is packed.
    if (!ticketClass) return Packed(value);
    Json out = ObjectJson(o, true);
    // ObjectJson was called with a class, so "$class" is present. It is dropped only when it
    // equals the class the context expects.
    if (defaultClass != nullptr && out["$class"] == defaultClass) out.erase("$class");
    return out;
}

// The top-level ticket carries no "$class". Strict dumping turns unencodable text into
// TK_ETicketException.
std::string TicketToText(const TK_TTicket& ticket, int indent) {
    return Dump(ObjectJson(ticket, false), indent, true);
}

// Output is one line and lenient. If writing throws NQ_EException, the output is the class name
// followed by ":<object>".
void PrintObject(std::ostream& out, const NQ_TObject& object) {
    try {
        out << Dump(ObjectJson(object, true), -1, false);
    } catch (const NQ_EException&) {
        out << object.ClassName() << ":<object>";
    }
}

}  // namespace Varrow
