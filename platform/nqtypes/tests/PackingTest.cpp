#include <nqtypes/NQ_TOpaque.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

NQ_TAny RoundTrip(const NQ_TAny& v) {
    return NQ_UnpackValue(NQ_PackValue(v));
}

NQ_TAny Nested() {
    NQ_TDict d;
    d["list"] = NQ_TAny(NQ_TList{NQ_TAny(1), NQ_TAny("two"), NQ_TAny(NQ_TArray{NQ_TAny(3.5)})});
    d["ex"] = NQ_TAny(TK_EIllegalPath("deprecated", NQ_TAny("Old/Type")));
    NQ_TTree t;
    t.SetAt("a/b.c", NQ_TAny(static_cast<uint16_t>(8)));
    d["tree"] = NQ_TAny(t);
    d["illegal"] = NQ_TAny::Illegal;
    d["empty"] = NQ_TAny();
    NQ_TDict deeper;
    deeper["url"] = NQ_TAny(NQ_TURL(NQ_TString("smb://u:pw@h/share/x")));
    d["deeper"] = NQ_TAny(deeper);
    return NQ_TAny(d);
}

TEST(NQTypesPacking, EveryKindRoundTripsWithClassAndContent) {
    const std::vector<NQ_TAny> values = {
        NQ_TAny(false),
        NQ_TAny(true),
        NQ_TAny(std::numeric_limits<int8_t>::min()),
        NQ_TAny(std::numeric_limits<uint8_t>::max()),
        NQ_TAny(std::numeric_limits<int16_t>::min()),
        NQ_TAny(std::numeric_limits<uint16_t>::max()),
        NQ_TAny(std::numeric_limits<int32_t>::min()),
        NQ_TAny(std::numeric_limits<uint32_t>::max()),
        NQ_TAny(std::numeric_limits<int64_t>::min()),
        NQ_TAny(std::numeric_limits<uint64_t>::max()),
        NQ_TAny(-0.0f),
        NQ_TAny(std::numeric_limits<double>::denorm_min()),
        NQ_TAny(std::nan("")),
        NQ_TAny(""),
        NQ_TAny("caf\xc3\xa9 \xf0\x9f\x98\x80"),
        NQ_TAny(L"wide"),
        NQ_TAny(NQ_TDict()),
        NQ_TAny(NQ_TList()),
        NQ_TAny(NQ_TArray(3)),
        NQ_TAny(NQ_TTree()),
        NQ_TAny(NQ_TURL::LocalToURL("/a b/c")),
        NQ_TAny(NQ_TUserInfo("joe", "WFHOST")),
        NQ_TAny(NQ_TTime(1367935389, 999999)),
        NQ_TAny(NQ_TInterval(-5, 250000)),
        NQ_TAny::Illegal,
        NQ_TAny(),
        NQ_TAny(NQ_EException("plain", NQ_TAny(42))),
        Nested(),
    };
    for (const NQ_TAny& v : values) {
        SCOPED_TRACE(v.ToString());
        const NQ_TAny back = RoundTrip(v);
        EXPECT_STREQ(back.ClassName(), v.ClassName());
        EXPECT_TRUE(back == v);
        EXPECT_EQ(back.ToString(), v.ToString());
    }
}

TEST(NQTypesPacking, ExceptionHeldInDictKeepsClassFileAndLine) {
    NQ_TDict failures;
    TK_ENoSuchTicket e("missing", NQ_TAny("T/N"));
    __PREPARE_FOR_THROW__(e);
    failures["Path"] = NQ_TAny(e);
    const NQ_TAny back = RoundTrip(NQ_TAny(failures));
    const auto& got = NQ_DYNAMIC_CAST(TK_ENoSuchTicket, NQ_DYNAMIC_CAST(NQ_TDict, back)["Path"]);
    EXPECT_EQ(got.NQ_Message(), "missing");
    EXPECT_EQ(got.NQ_ExceptionFile(), e.NQ_ExceptionFile());
    EXPECT_EQ(got.NQ_ExceptionLine(), e.NQ_ExceptionLine());
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, got.NQ_Data()), "T/N");
    EXPECT_EQ(got.NQ_StackTrace(), e.NQ_StackTrace());
}

TEST(NQTypesPacking, TicketExceptionFramesNameTheSuperclasses) {
    TK_EIllegalPath e("bad path");
    e.NQ_SetThrowPoint("ticket.cpp", 12);
    NQ_TPacker p;
    e.NQ_Pack(p);
    const std::string& bytes = p.Data();
    const auto outer = bytes.find("TK_ETicketException");
    const auto inner = bytes.find("NQ_EException");
    ASSERT_NE(outer, std::string::npos);
    ASSERT_NE(inner, std::string::npos);
    EXPECT_LT(outer, inner);
    EXPECT_EQ(bytes.find("TK_EIllegalPath"), std::string::npos);  // own name not written

    TK_EIllegalPath back;
    NQ_TUnpacker u(bytes);
    back.NQ_Unpack(u);
    u.ExpectEnd();
    EXPECT_EQ(back.NQ_Message(), "bad path");
    EXPECT_EQ(back.NQ_ExceptionFile(), "ticket.cpp");
    EXPECT_EQ(back.NQ_ExceptionLine(), 12);
    // Another class's frames do not fit.
    TK_ETicketException other;
    NQ_TUnpacker u2(bytes);
    EXPECT_THROW(other.NQ_Unpack(u2), NQ_EException);
}

TEST(NQTypesPacking, UnknownExceptionClassBecomesNearestKnownSuperclass) {
    std::string bytes = NQ_PackValue(NQ_TAny(TK_ENoSuchTicket("from a newer peer")));
    const auto at = bytes.find("TK_ENoSuchTicket");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 16, "TK_EUnknownThing");
    const NQ_TAny v = NQ_UnpackValue(bytes);
    EXPECT_STREQ(v.ClassName(), "TK_ETicketException");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_EException, v).NQ_Message(), "from a newer peer");
}

TEST(NQTypesPacking, UnknownClassIsKeptOpaqueAndPassedOnUnchanged) {
    NQ_TPacker body;
    body.PackInt32(7);
    body.PackText("payload");
    NQ_TDict d;
    d["ticket"] = NQ_TAny(NQ_TOpaque("XX_TFuture", body.Data()));
    const std::string first = NQ_PackValue(NQ_TAny(d));
    const NQ_TAny back = NQ_UnpackValue(first);
    const auto& o = NQ_DYNAMIC_CAST(NQ_TOpaque, NQ_DYNAMIC_CAST(NQ_TDict, back)["ticket"]);
    EXPECT_EQ(o.OriginalClassName(), "XX_TFuture");
    EXPECT_EQ(NQ_PackValue(back), first);
    EXPECT_EQ(first.find("NQ_TOpaque"), std::string::npos);
}

TEST(NQTypesPacking, MalformedInputAlwaysThrowsNeverCrashes) {
    const std::string good = NQ_PackValue(Nested());
    // Every truncation fails cleanly.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_THROW(NQ_UnpackValue(good.substr(0, n)), NQ_EException) << n;
    }
    EXPECT_THROW(NQ_UnpackValue(good + "x"), NQ_EException);
    // Random single-byte corruption: either a value or NQ_EException.
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        std::string bad = good;
        bad[4 + rng() % (bad.size() - 4)] = static_cast<char>(rng());
        try {
            (void)NQ_UnpackValue(bad);
        } catch (const NQ_EException&) {
        }
    }
}

TEST(NQTypesPacking, CountLargerThanInputIsRefusedBeforeAllocating) {
    // A list claiming four billion elements in a few bytes.
    std::string bad(NQ_kPackMagic);
    bad += static_cast<char>(0x40 + 14);  // built-in NQ_TList
    bad += static_cast<char>(0x22);       // count
    bad += std::string("\xff\xff\xff\xff", 4);
    EXPECT_THROW(NQ_UnpackValue(bad), NQ_EException);
}

TEST(NQTypesPacking, DictEntriesOutOfOrderAreSortedAndARepeatedKeyTakesTheLaterValue) {
    NQ_TPacker body;
    body.PackCount(4);
    for (const auto& [key, value] : {std::pair{"b", 1}, {"a", 2}, {"c", 3}, {"b", 4}}) {
        body.PackText(key);
        body.PackValue(NQ_TAny(value));
    }
    std::string packed(NQ_kPackMagic);
    packed += static_cast<char>(0x40 + 13);  // built-in NQ_TDict
    packed += body.Data();
    const NQ_TAny value = NQ_UnpackValue(packed);
    const NQ_TDict& dict = NQ_DYNAMIC_CAST(NQ_TDict, value);
    ASSERT_EQ(dict.Entries(), 3u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, dict["a"]).Value(), 2);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, dict["b"]).Value(), 4);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, dict["c"]).Value(), 3);
    // Written again in key order.
    NQ_TDict sorted;
    sorted["a"] = NQ_TAny(2);
    sorted["b"] = NQ_TAny(4);
    sorted["c"] = NQ_TAny(3);
    EXPECT_EQ(NQ_PackValue(value), NQ_PackValue(NQ_TAny(sorted)));
}

TEST(NQTypesPacking, NestingLimit) {
    NQ_TAny v(1);
    for (uint32_t i = 0; i < NQ_kMaxNesting - 1; ++i) v = NQ_TAny(NQ_TList{v});
    EXPECT_NO_THROW(RoundTrip(v));
    for (int i = 0; i < 2; ++i) v = NQ_TAny(NQ_TList{v});
    EXPECT_THROW(RoundTrip(v), NQ_EException);
}

TEST(NQTypesPacking, WrongItemTypeIsRefused) {
    NQ_TPacker p;
    p.PackInt32(5);
    NQ_TUnpacker u(p.Data());
    EXPECT_THROW(u.UnpackUInt32(), NQ_EException);
    NQ_TUnpacker u2(p.Data());
    EXPECT_EQ(u2.UnpackInt32(), 5);
    EXPECT_TRUE(u2.AtEnd());
}

}  // namespace
