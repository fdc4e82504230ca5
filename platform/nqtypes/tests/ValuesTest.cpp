#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

NQ_TAny Sample(const char* kind) {
    const std::string k = kind;
    if (k == "bool") return NQ_TAny(true);
    if (k == "i8") return NQ_TAny(static_cast<int8_t>(-5));
    if (k == "u8") return NQ_TAny(static_cast<uint8_t>(200));
    if (k == "i16") return NQ_TAny(static_cast<int16_t>(-300));
    if (k == "u16") return NQ_TAny(static_cast<uint16_t>(5182));
    if (k == "i32") return NQ_TAny(-70000);
    if (k == "u32") return NQ_TAny(4000000000u);
    if (k == "i64") return NQ_TAny(static_cast<int64_t>(-1) << 40);
    if (k == "u64") return NQ_TAny(static_cast<uint64_t>(1) << 63);
    if (k == "float") return NQ_TAny(1.5f);
    if (k == "double") return NQ_TAny(-2.25);
    if (k == "string") return NQ_TAny("text");
    return NQ_TAny();
}

struct CastCase {
    const char* kind;
    const char* className;
    bool ok;
};

// Own class, superclass and interface succeed; any other class fails, also
// between numeric classes of the same size.
const CastCase kCastCases[] = {
    {"i32", "NQ_TInt32", true},     {"i32", "NQ_TObject", true},    {"i32", "NQ_IPackable", true},
    {"i32", "NQ_IPrintable", true}, {"i32", "NQ_TUInt16", false},   {"i32", "NQ_TUInt32", false},
    {"i32", "NQ_TInt64", false},    {"i32", "NQ_TDouble", false},   {"i32", "NQ_IThrowable", false},
    {"u16", "NQ_TUInt16", true},    {"u16", "NQ_TInt32", false},    {"bool", "NQ_TBool", true},
    {"bool", "NQ_TUInt8", false},   {"string", "NQ_TString", true}, {"string", "NQ_TURL", false},
    {"double", "NQ_TFloat", false}, {"float", "NQ_TFloat", true},   {"u64", "NQ_TUInt64", true},
    {"i8", "NQ_TUInt8", false},     {"u8", "NQ_TUInt8", true},
};

TEST(NQTypesCast, Table) {
    for (const auto& c : kCastCases) {
        NQ_TAny v = Sample(c.kind);
        SCOPED_TRACE(std::string(c.kind) + " as " + c.className);
        if (c.ok) {
            EXPECT_EQ(&v.DynamicCast(c.className, __FILE__, __LINE__), v.Object());
        } else {
            try {
                v.DynamicCast(c.className, "caller.cpp", 77);
                ADD_FAILURE() << "cast succeeded";
            } catch (const NQ_EException& e) {
                EXPECT_STREQ(e.ClassName(), "NQ_EIllegalCast");
                EXPECT_EQ(e.NQ_ExceptionFile(), "caller.cpp");
                EXPECT_EQ(e.NQ_ExceptionLine(), 77);
                EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, e.NQ_Data()), c.className);
            }
        }
    }
}

TEST(NQTypesCast, TypedCastsAndExceptionClasses) {
    NQ_TAny v(5);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, v).Value(), 5);
    EXPECT_THROW(NQ_DYNAMIC_CAST(NQ_TUInt16, v), NQ_EIllegalCast);
    EXPECT_THROW(NQ_DYNAMIC_CAST(NQ_TUInt16, v), NQ_EException);
    // Empty and Illegal hold nothing to cast.
    EXPECT_THROW(NQ_DYNAMIC_CAST(NQ_TInt32, NQ_TAny()), NQ_EIllegalCast);
    EXPECT_THROW(NQ_DYNAMIC_CAST(NQ_TInt32, NQ_TAny::Illegal), NQ_EIllegalCast);
    // An exception held as a value casts to its superclasses and interfaces.
    NQ_TAny e{TK_ENoSuchTicket("gone")};
    EXPECT_NO_THROW(NQ_DYNAMIC_CAST(TK_ETicketException, e));
    EXPECT_NO_THROW(NQ_DYNAMIC_CAST(NQ_EException, e));
    EXPECT_NO_THROW(NQ_DYNAMIC_CAST(NQ_IThrowable, e));
    EXPECT_THROW(NQ_DYNAMIC_CAST(TK_EIllegalPath, e), NQ_EIllegalCast);
    EXPECT_TRUE(NQ_TClass::Find("TK_EIllegalPath")->HasSuperclass("NQ_EException"));
}

TEST(NQTypesCast, DynamicInfoFollowsTheSuperclassChain) {
    const TK_EIllegalPath sub("x");
    const NQ_EException base("y");
    EXPECT_EQ(sub.NQ_DynamicInfo("TK_EIllegalPath"), &sub);
    EXPECT_EQ(sub.NQ_DynamicInfo("TK_ETicketException"), &sub);
    // For "NQ_EException" a subclass answers what NQ_EException answers: the object.
    EXPECT_EQ(sub.NQ_DynamicInfo("NQ_EException"), static_cast<const NQ_TObject*>(&sub));
    EXPECT_EQ(base.NQ_DynamicInfo("NQ_EException"), &base);
    EXPECT_EQ(sub.NQ_DynamicInfo("TK_ENoSuchTicket"), nullptr);
    EXPECT_EQ(sub.NQ_DynamicInfo(nullptr), TK_EIllegalPath::StaticClassObject());
    EXPECT_EQ(sub.NQ_MostDerivedObject(), &sub);
}

TEST(NQTypesCast, TicketExceptionCaughtByFamily) {
    try {
        NQ_THROW(TK_ENoSuchTicket("no such ticket", NQ_TAny("T/N")));
    } catch (const TK_ETicketException& e) {
        EXPECT_STREQ(e.ClassName(), "TK_ENoSuchTicket");
        EXPECT_EQ(e.NQ_Message(), "no such ticket");
        EXPECT_GT(e.NQ_ExceptionLine(), 0);
        EXPECT_FALSE(e.NQ_StackTrace().Empty());
    }
    // Rethrow through the throwable interface keeps the most-derived class.
    std::unique_ptr<NQ_TObject> obj(NQ_TClass::Create("TK_EPathAlreadyExists"));
    ASSERT_TRUE(obj);
    EXPECT_THROW(dynamic_cast<NQ_IThrowable&>(*obj).NQ_Throw(), TK_EPathAlreadyExists);
}

TEST(NQTypesDict, AbsentKeyReadsIllegalAndAddsNothing) {
    NQ_TDict d;
    d["a"] = 1;
    const NQ_TDict& cd = d;
    EXPECT_TRUE(cd["missing"].IsIllegal());
    EXPECT_EQ(d.Entries(), 1u);
    EXPECT_FALSE(d.Contains("missing"));
    d["b"];  // the writable form makes the key
    EXPECT_EQ(d.Entries(), 2u);
    EXPECT_TRUE(cd["b"].IsEmpty());
}

TEST(NQTypesDict, OrderedIterationAndDeepEquality) {
    NQ_TDict a;
    a.Add("zeta", NQ_TAny(1));
    a.Add("alpha", NQ_TAny("x"));
    NQ_TDict inner;
    inner["n"] = NQ_TAny(NQ_TList{NQ_TAny(1), NQ_TAny("two")});
    a["mid"] = inner;
    std::vector<std::string> keys;
    for (NQ_TDict::NQ_TConstIterator it(a); !it.IsDone(); ++it) keys.push_back(it.Key().Utf8());
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "mid", "zeta"}));

    NQ_TDict b(a);
    EXPECT_TRUE(NQ_TAny(a) == NQ_TAny(b));
    NQ_DYNAMIC_CAST(NQ_TDict, b["mid"])["n"] = NQ_TAny(NQ_TList{NQ_TAny(1), NQ_TAny("three")});
    EXPECT_FALSE(NQ_TAny(a) == NQ_TAny(b));
    // Same number, other class: not equal.
    NQ_TDict c(a);
    c["zeta"] = NQ_TAny(static_cast<uint32_t>(1));
    EXPECT_FALSE(NQ_TAny(a) == NQ_TAny(c));
}

TEST(NQTypesList, MembershipByUserInfoIgnoresAsciiCase) {
    NQ_TList admins;
    admins.Append(NQ_TAny(NQ_TUserInfo("Admin", "WFHOST")));
    admins.Append(NQ_TAny(NQ_TUserInfo("op", "wfhost")));
    EXPECT_TRUE(admins.Contains(NQ_TAny(NQ_TUserInfo("admin", "wfhost"))));
    EXPECT_TRUE(admins.Contains(NQ_TAny(NQ_TUserInfo("OP", "WFHost"))));
    EXPECT_FALSE(admins.Contains(NQ_TAny(NQ_TUserInfo("admin", "other"))));
    EXPECT_FALSE(admins.Contains(NQ_TAny("admin")));
    EXPECT_EQ(admins.Entries(), 2u);
}

TEST(NQTypesArray, IndexAndRange) {
    NQ_TArray a{NQ_TAny(static_cast<int16_t>(-10)), NQ_TAny("x")};
    EXPECT_EQ(a.Size(), 2u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, a[0]).Value(), -10);
    EXPECT_THROW(a[2], NQ_EException);
}

TEST(NQTypesTree, NestedPathsDottedKeysAndAbsentKeysThrow) {
    NQ_TTree t;
    t.SetAt("Resources/Dovel/Server/Port", NQ_TAny(static_cast<int32_t>(6000)));
    t.SetAt("Resources/Dovel/Server/dv.max.pool.tm", NQ_TAny(5u));
    const NQ_TTree server = t.Subtree("Resources/Dovel/Server");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt32, server["dv.max.pool.tm"]).Value(), 5u);
    // A Port stored as Int32 is not a UInt16: the key counts as absent.
    EXPECT_THROW(NQ_DYNAMIC_CAST(NQ_TUInt16, server["Port"]), NQ_EException);
    EXPECT_THROW(server["NoSuchKey"], NQ_EException);
    EXPECT_THROW(NQ_TTree()["Port"], NQ_EException);
    EXPECT_THROW(t["Resources/Dovel/Server/Port/deeper"], NQ_EException);
    EXPECT_TRUE(t.Contains("Resources/Dovel"));
    EXPECT_TRUE(t.RemoveAt("Resources/Dovel/Server/Port"));
    EXPECT_FALSE(t.Contains("Resources/Dovel/Server/Port"));
}

TEST(NQTypesString, ConstructionAndSearch) {
    const char* text = "a\xc3\xa9@b@c";  // a é @ b @ c
    NQ_TString s(text);
    EXPECT_EQ(s.Length(), 6u);
    EXPECT_EQ(s.Find(L'@'), 2u);
    EXPECT_EQ(s.Find(L'@', 3), 4u);
    EXPECT_EQ(s.RFind(L'@'), 4u);
    EXPECT_EQ(s.Find(L'x'), NQ_TString::npos);
    EXPECT_EQ(NQ_TString(text, 3), NQ_TString("a\xc3\xa9"));
    EXPECT_EQ(NQ_TString(L"a\u00e9@b@c"), s);
    EXPECT_EQ(NQ_TString(u"a\u00e9@b@c"), s);
    EXPECT_EQ(s.U16(), u"a\u00e9@b@c");
    EXPECT_TRUE(NQ_TString::sEmpty.Empty());
    // Invalid UTF-8 never passes through unchanged.
    EXPECT_EQ(NQ_TString("\xff").Utf8(), "\xef\xbf\xbd");
}

TEST(NQTypesString, FormatIgnoresLocale) {
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(NQ_TString::Format("%.6f", 1.5), "1.500000");
    if (old) std::setlocale(LC_NUMERIC, "C");
}

TEST(NQTypesTime, FormatMicrosAndParse) {
    const NQ_TTime t(1367935389, 45123);  // 2013-05-07T14:03:09Z
    EXPECT_EQ(t.Format("%Y-%m-%dT%H:%M:%SZ"), "2013-05-07T14:03:09Z");
    EXPECT_EQ(t.Format("%d %b %H:%M:%S"), "07 May 14:03:09");
    EXPECT_EQ(t.Micros(), 45123u);
    EXPECT_EQ(t.Year(), 2013);
    EXPECT_EQ(t.Month(), 5);
    EXPECT_EQ(NQ_TTime::FromISO8601("2013-05-07T14:03:09.045123Z"), t);
    EXPECT_EQ(NQ_TTime::FromISO8601("2013-05-07T14:03:09Z"), NQ_TTime(1367935389));
    EXPECT_THROW(NQ_TTime::FromISO8601("2013-05-07 14:03:09"), NQ_EException);
    const NQ_TTime now;
    EXPECT_GT(now.Seconds(), 1600000000);
    EXPECT_EQ(NQ_TAny(NQ_TInterval(-1, -500000)).ToString(), "interval:-1.500000");
}

TEST(NQTypesURL, PartsChildContainmentAndLocalNames) {
    NQ_TURL u(NQ_TString("ftp://joe:secret@Host.example:2121/in/a%20b.pdf"));
    EXPECT_EQ(u.Protocol(), "ftp");
    EXPECT_EQ(u.User(), "joe");
    EXPECT_EQ(u.Password(), "secret");
    EXPECT_EQ(u.Host(), "Host.example");
    EXPECT_EQ(u.Port(), 2121);
    EXPECT_EQ(u.Path(), "/in/a b.pdf");
    EXPECT_EQ(u.Name(), "a b.pdf");
    EXPECT_EQ(u.BaseName(), "a b");
    EXPECT_EQ(u.ToString(true), "ftp://joe@Host.example:2121/in/a%20b.pdf");
    EXPECT_EQ(u.ToString(false).Utf8().find("secret"), std::string::npos);
    EXPECT_THROW(u.LocalName(), NQ_ENotALocalURL);

    const NQ_TURL data = NQ_TURL::LocalToURL("/srv/data");
    EXPECT_EQ(data.ToString(), "file:///srv/data");
    const NQ_TURL job = data.Child("jobs/j1.pdf");
    EXPECT_EQ(job.LocalName(), "/srv/data/jobs/j1.pdf");
    EXPECT_TRUE(data.Contains(job));
    EXPECT_EQ(job.RelativePath(data), "jobs/j1.pdf");
    EXPECT_FALSE(job.Contains(data));
    EXPECT_FALSE(data.Contains(NQ_TURL(NQ_TString("file:///srv/database"))));
    // ".." cannot climb out of a container.
    EXPECT_FALSE(data.Contains(NQ_TURL(NQ_TString("file:///srv/data/../etc/passwd"))));
    EXPECT_THROW(data.Child("../etc"), NQ_EException);
    EXPECT_THROW(job.RelativePath(NQ_TURL::LocalToURL("/other")), NQ_EException);
    EXPECT_EQ(job.Parent(), data.Child("jobs"));
    EXPECT_EQ(NQ_TURL(NQ_TString("/srv/data")), data);
    EXPECT_THROW(NQ_TURL(NQ_TString("http://h:99999/")), NQ_EException);
    EXPECT_THROW(NQ_TURL(NQ_TString("file:///a%zz")), NQ_EException);
}

TEST(NQTypesAny, TextForms) {
    NQ_TDict d;
    d["n"] = NQ_TAny(static_cast<uint8_t>(7));
    d["s"] = NQ_TAny("a\"b");
    d["l"] = NQ_TAny(NQ_TList{NQ_TAny(true), NQ_TAny::Illegal});
    EXPECT_EQ(NQ_TAny(d).ToString(),
              R"(dict:{"l"=list:[bool:true, illegal], "n"=u8:7, "s"=str:"a\"b"})");
    EXPECT_EQ(NQ_TAny(0.1).ToString(), "f64:0.1");
    EXPECT_EQ(NQ_TAny(NQ_TUserInfo("u", "d")).ToString(), R"(user:"u"@"d")");
}

TEST(NQTypesAny, IllegalEmptyAndCopies) {
    EXPECT_TRUE(NQ_TAny().IsEmpty());
    EXPECT_FALSE(NQ_TAny() == NQ_TAny::Illegal);
    EXPECT_TRUE(NQ_TAny::MakeIllegal() == NQ_TAny::Illegal);
    NQ_TAny a(NQ_TString("x"));
    NQ_TAny b = a;
    NQ_DYNAMIC_CAST(NQ_TString, b) += NQ_TString("y");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, a), "x");  // deep copy
    // Self-assignment from a value nested inside itself.
    NQ_TAny outer(NQ_TList{NQ_TAny(1)});
    outer = NQ_DYNAMIC_CAST(NQ_TList, outer).At(0);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, outer).Value(), 1);
}

TEST(NQTypesRegistry, InitialiserIsIdempotentAndClassesKnown) {
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_nqtypes__());
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_nqtypes__());
    for (const char* n :
         {"NQ_TBool", "NQ_TTree", "NQ_TUserInfo", "TK_ENotATicket", "NQ_EIllegalCast"}) {
        NQ_TClass* c = NQ_TClass::Find(n);
        ASSERT_NE(c, nullptr) << n;
        EXPECT_TRUE(c->IsInitialized()) << n;
        std::unique_ptr<NQ_TObject> o(NQ_TClass::Create(n));
        ASSERT_TRUE(o) << n;
        EXPECT_STREQ(o->ClassName(), n);
    }
    EXPECT_EQ(NQ_TClass::Find("NoSuchClass"), nullptr);
}

}  // namespace
