// Type classes, restricted values and public parameters: casts through the
// common interface, the defaults factory's dispatch, packing.
#include <Varrow/Varrow.h>

#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TPacker.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TUnpacker.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace {

// Answers the name of the operation that was called, and the type it got.
class RecordingFactory : public TK_IDefaultsFactory {
public:
    // Each override reports its own operation name, so a test can tell which of the eight
    // operations a type's Default chose.
    NQ_TAny UnitTypeDefault(TK_TUnitType& t) override { return Record("Unit", t); }
    NQ_TAny URLTypeDefault(TK_TURLType& t) override { return Record("URL", t); }
    NQ_TAny RPCTypeDefault(TK_TRPCType& t) override { return Record("RPC", t); }
    NQ_TAny SimpleTypeDefault(TK_TSimpleType& t) override { return Record("Simple", t); }
    NQ_TAny ListTypeDefault(TK_TListType& t) override { return Record("List", t); }
    NQ_TAny PopupTypeDefault(TK_TPopupType& t) override { return Record("Popup", t); }
    NQ_TAny CustomSettingsTypeDefault(TK_TCustomSettingsType& t) override {
        return Record("CustomSettings", t);
    }
    NQ_TAny InkSelectionTypeDefault(TK_TInkSelectionType& t) override {
        return Record("InkSelection", t);
    }

    // The dispatch test compares this with the object held by the NQ_TAny, so the type must hand
    // the factory itself, not another object.
    const NQ_TObject* lastType = nullptr;
    int calls = 0;

private:
    // The result is the operation name wrapped as a value, so comparing what Default returns with
    // the case's expected name checks the dispatch.
    NQ_TAny Record(const char* op, const NQ_TObject& type) {
        lastType = &type;
        ++calls;
        return NQ_TAny(NQ_TString(op));
    }
};

// make builds a fresh value on each call, so every test and every loop pass gets its own instance.
struct TypeCase {
    const char* className;
    const char* factoryOperation;
    std::function<NQ_TAny()> make;
};

// One case for each of the eight type classes, most with settings other than the defaults, so
// packing and equality have real content to compare.
std::vector<TypeCase> TypeCases() {
    return {
        {"TK_TSimpleType", "Simple",
         [] { return NQ_TAny(TK_TSimpleType(TK_TSimpleType::kTimeSpan, true)); }},
        {"TK_TUnitType", "Unit", [] { return NQ_TAny(TK_TUnitType(8, false)); }},
        {"TK_TPopupType", "Popup",
         [] {
             // Two captions with a list of two values, so the value count matches the caption
             // count.
             return NQ_TAny(TK_TPopupType(NQ_TArray{NQ_TString("A"), NQ_TString("B")},
                                          NQ_TAny(NQ_TList{NQ_TInt32(1), NQ_TInt32(2)}), true));
         }},
        {"TK_TURLType", "URL",
         [] { return NQ_TAny(TK_TURLType(true, false, NQ_TString(".*\\.icc"))); }},
        {"TK_TRPCType", "RPC",
         [] {
             // The RPC type is filled through setters plus one request pair, giving packing and
             // equality several fields to cover.
             TK_TRPCType t;
             t.SetService(NQ_TString("WFMgr"));
             t.SetMethod(NQ_TString("GetOutputDevices"));
             t.Request().Add(NQ_TString("Class"), NQ_TAny("CTP"));
             t.SetNoneOption(true);
             t.SetAnswerForm(TK_TRPCType::kAnswerPairs);
             return NQ_TAny(std::move(t));
         }},
        {"TK_TCustomSettingsType", "CustomSettings",
         [] {
             TK_TCustomSettingsType t;
             t.Presets().Append(NQ_TAny("Device default"));
             t.SetRootName(NQ_TString("Presets"));
             t.SetSubFolder(NQ_TString("ColorProfiles"));
             t.SetWildcard(NQ_TString("*.icc"));
             return NQ_TAny(std::move(t));
         }},
        {"TK_TListType", "List",
         [] {
             // Three arrays of two entries each: two of strings around the array of simple types.
             return NQ_TAny(TK_TListType(NQ_TArray{NQ_TString("Name"), NQ_TString("Pages")},
                                         NQ_TArray{TK_TSimpleType(10), TK_TSimpleType(8)},
                                         NQ_TArray{NQ_TString("Signature"), NQ_TString("Pages")}));
         }},
        {"TK_TInkSelectionType", "InkSelection",
         [] { return NQ_TAny(TK_TInkSelectionType(true, false, true, false)); }},
    };
}

// For every case, the value must cast to the common interface, report its own class name and be
// findable in the class registry by that name.
TEST(VarrowTypes, EachTypeCastsThroughTheInterface) {
    for (const TypeCase& c : TypeCases()) {
        SCOPED_TRACE(c.className);
        NQ_TAny value = c.make();
        TK_ITypeInfo& type = NQ_DYNAMIC_CAST(TK_ITypeInfo, value);
        EXPECT_STREQ(type.ClassName(), c.className);
        EXPECT_TRUE(value.Object()->Implements("TK_ITypeInfo"));
        EXPECT_NE(NQ_TClass::Find(c.className), nullptr);
        // A type is no other value class.
        EXPECT_THROW(NQ_DYNAMIC_CAST(NQ_TString, value), NQ_EIllegalCast);
        // EXPECT_THROW also accepts any exception derived from NQ_EException.
        EXPECT_THROW(NQ_DYNAMIC_CAST(TK_TTicket, value), NQ_EException);
    }
    // A plain string value must fail the same interface cast.
    NQ_TAny text(NQ_TString("not a type"));
    EXPECT_THROW(NQ_DYNAMIC_CAST(TK_ITypeInfo, text), NQ_EIllegalCast);
}

TEST(VarrowTypes, DefaultsFactoryDispatchesEachClassToItsOperation) {
    std::set<std::string> seen;
    for (const TypeCase& c : TypeCases()) {
        SCOPED_TRACE(c.className);
        NQ_TAny value = c.make();
        // A fresh factory per case, so calls counts only this one dispatch.
        RecordingFactory factory;
        TK_ITypeInfo& type = NQ_DYNAMIC_CAST(TK_ITypeInfo, value);
        const NQ_TAny result = type.Default(factory);
        // Exactly one operation is called, and lastType shows it got the very object held by
        // value.
        EXPECT_EQ(factory.calls, 1);
        EXPECT_EQ(factory.lastType, value.Object());
        EXPECT_EQ(result, NQ_TAny(NQ_TString(c.factoryOperation)));
        seen.insert(c.factoryOperation);
    }
    // Eight cases that yield eight distinct names mean no two classes share an operation.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(VarrowTypes, PackingKeepsClassAndContent) {
    for (const TypeCase& c : TypeCases()) {
        SCOPED_TRACE(c.className);
        const NQ_TAny value = c.make();
        // Round trip through pack and unpack; both the class name and full equality must survive
        // it.
        const NQ_TAny back = NQ_UnpackValue(NQ_PackValue(value));
        EXPECT_STREQ(back.ClassName(), c.className);
        EXPECT_EQ(back, value);
    }
}

// Each NQ_TAny comparison must tell apart values that differ in a single field, and values of
// different classes.
TEST(VarrowTypes, EqualityLooksAtEveryField) {
    TK_TRPCType a;
    a.SetService(NQ_TString("S"));
    TK_TRPCType b = a;
    EXPECT_EQ(NQ_TAny(a), NQ_TAny(b));
    b.SetSmart(true);
    EXPECT_NE(NQ_TAny(a), NQ_TAny(b));
    // b is reset to a before the next change, so each inequality comes from one field only.
    b = a;
    b.Request().Add(NQ_TString("k"), NQ_TAny(1));
    EXPECT_NE(NQ_TAny(a), NQ_TAny(b));
    // The same first argument with a different second argument must still compare unequal.
    EXPECT_NE(NQ_TAny(TK_TSimpleType(4)), NQ_TAny(TK_TSimpleType(4, true)));
    // Unit and simple types built with the same number differ because their classes differ.
    EXPECT_NE(NQ_TAny(TK_TUnitType(4)), NQ_TAny(TK_TSimpleType(4)));
}

TEST(VarrowTypes, PopupValuesAreAnArrayOrAList) {
    TK_TPopupType popup;
    EXPECT_EQ(popup.ValueCount(), 0u);
    // A plain string is neither an array nor a list, so SetValues throws.
    EXPECT_THROW(popup.SetValues(NQ_TAny(NQ_TString("x"))), TK_ETicketException);
    popup.SetValues(NQ_TAny(NQ_TList{NQ_TString("a"), NQ_TString("b")}));
    EXPECT_EQ(popup.ValueCount(), 2u);
    EXPECT_EQ(popup.ValueAt(1), NQ_TAny(NQ_TString("b")));
    // With two values, index 2 is past the end and throws rather than answering.
    EXPECT_THROW(popup.ValueAt(2), TK_ETicketException);
    popup.SetValues(NQ_TAny(NQ_TArray{NQ_TInt32(7)}));
    EXPECT_EQ(popup.ValueAt(0), NQ_TAny(NQ_TInt32(7)));
}

// The one-argument constructor takes only types, leaving names and captions empty.
TEST(VarrowTypes, ListTypeFromTypesHasNoNamesOrCaptions) {
    TK_TListType list(NQ_TArray{TK_TSimpleType(10)});
    EXPECT_EQ(list.Types().Size(), 1u);
    EXPECT_TRUE(list.Names().Empty());
    EXPECT_TRUE(list.Captions().Empty());
}

TEST(VarrowPublicParameter, DefaultRestrictedIndexAndItsIllegalState) {
    TK_TPublicParameter p;
    p.SetName(NQ_TString("Duplex"));
    // A fresh parameter starts at kNoDefault.
    EXPECT_EQ(p.GetDefaultRestrictedIndex(), TK_TPublicParameter::kNoDefault);
    p.SetDefaultRestrictedIndex(2);
    EXPECT_EQ(p.GetDefaultRestrictedIndex(), 2);
    // The illegal state is separate from kNoDefault: the getter now throws instead of answering a
    // number.
    p.SetIllegalDefaultRestrictedIndex();
    EXPECT_FALSE(p.HasLegalDefaultRestrictedIndex());
    EXPECT_THROW(p.GetDefaultRestrictedIndex(), TK_ETicketException);
    try {
        p.GetDefaultRestrictedIndex();
        FAIL() << "no exception";
    } catch (const NQ_EException& e) {
        // The exception message must name the parameter, here Duplex.
        EXPECT_NE(std::string(e.what()).find("Duplex"), std::string::npos);
    }
    // The illegal state travels.
    const NQ_TAny back = NQ_UnpackValue(NQ_PackValue(NQ_TAny(p)));
    const auto& q = NQ_DYNAMIC_CAST(TK_TPublicParameter, back);
    EXPECT_FALSE(q.HasLegalDefaultRestrictedIndex());
    EXPECT_THROW(q.GetDefaultRestrictedIndex(), TK_ETicketException);
    // Setting an index again leaves the illegal state.
    p.SetDefaultRestrictedIndex(0);
    EXPECT_EQ(p.GetDefaultRestrictedIndex(), 0);
}

// A group holding one parameter with paths, a restricted value, a type and a default is packed and
// unpacked, then taken apart again by casts down to the restricted value.
TEST(VarrowPublicParameter, PacksAllParts) {
    TK_TPublicParameter p;
    p.SetName(NQ_TString("Report"));
    p.SetCaption(NQ_TString("Report"));
    p.Paths() = NQ_TArray{NQ_TString("Report/Language"), NQ_TString("Report/Format")};
    p.RestrictedValues().Append(NQ_TAny(TK_TRestrictedValue(
        NQ_TString("English PDF"), NQ_TArray{NQ_TString("en"), NQ_TString("PDF")})));
    p.Types().Append(NQ_TAny(TK_TSimpleType(10)));
    p.SetDefaultRestrictedIndex(0);
    TK_TPublicParameterGroup g(NQ_TString("Report"));
    g.PublicParameters().Append(NQ_TAny(p));
    const NQ_TAny value(g);
    const NQ_TAny back = NQ_UnpackValue(NQ_PackValue(value));
    EXPECT_EQ(back, value);
    const auto& bg = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, back);
    const auto& bp = NQ_DYNAMIC_CAST(TK_TPublicParameter, bg.PublicParameters()[0]);
    const auto& rv = NQ_DYNAMIC_CAST(TK_TRestrictedValue, bp.RestrictedValues()[0]);
    EXPECT_EQ(rv.Name(), NQ_TString("English PDF"));
    EXPECT_EQ(rv.Values()[1], NQ_TAny(NQ_TString("PDF")));

    TK_TPublicParameter other = p;
    // The copy differs only in its default index, and that difference alone makes the two unequal.
    other.SetDefaultRestrictedIndex(1);
    EXPECT_NE(NQ_TAny(other), NQ_TAny(p));
}

TEST(VarrowModule, InitialiserIsIdempotent) {
    // Repeated calls must keep answering true.
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_Varrow__());
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_Varrow__());
    // Create builds a new object from the class name, and the unique_ptr releases it at the end of
    // the test.
    std::unique_ptr<NQ_TObject> made(NQ_TClass::Create("TK_TTicket"));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->ClassName(), "TK_TTicket");
    // Only concrete classes can be created by name.
    EXPECT_EQ(NQ_TClass::Create("TK_ITypeInfo"), nullptr);  // an interface makes nothing
}

}  // namespace
