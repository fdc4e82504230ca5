// The ticket: copies, assignment, chains, output contexts, packing and the
// readable form.
#include <Varrow/Varrow.h>

#include <nqtypes/NQ_TInterval.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TOpaque.h>
#include <nqtypes/NQ_TPacker.h>
#include <nqtypes/NQ_TUnpacker.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TK_TTicket ChainTicket(const char* name, const char* ruling) {
    TK_TTicket t;
    t.SetName(NQ_TString(name));
    t.SetTaskName(NQ_TString("PlateOutput"));
    NQ_TDict plate;
    plate.Add(NQ_TString("Ruling"), NQ_TAny(NQ_TString(ruling)));
    NQ_DYNAMIC_CAST(NQ_TDict, t.Parameters()).Add(NQ_TString("Plate"), NQ_TAny(plate));
    return t;
}

TK_TTicket RichTicket() {
    TK_TTicket t;
    t.SetName(NQ_TString("Contract Proof"));
    t.SetTaskName(NQ_TString("qmrt"));
    t.SetSourceType(NQ_TString("Dovel"));
    t.SetOrderId(NQ_TString("24-0117"));
    t.SetJID(NQ_TString("J-1"));
    t.SetJobName(NQ_TString("Brochure"));
    t.SetProductPartID(NQ_TString("cover"));
    t.SetCanvasId(NQ_TString("c7"));
    t.SetQMRTID(NQ_TString("proof-a3"));
    t.SetUserName(NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("lindenhof")));
    t.SetJobFolderURL(NQ_TURL(NQ_TString("file:///data/jobs/24-0117")));
    t.SetOutputDir(NQ_TURL(NQ_TString("file:///data/jobs/24-0117/out")));
    t.SetCanHandleMultipleInput(true);
    t.Inputs().Append(NQ_TAny(NQ_TURL(NQ_TString("file:///data/jobs/24-0117/a.pdf"))));
    t.Outputs().Append(NQ_TAny(NQ_TURL(NQ_TString("file:///data/jobs/24-0117/out/a.pdf"))));
    t.Reports().Append(NQ_TAny(NQ_TURL(NQ_TString("file:///data/jobs/24-0117/out/a.txt"))));
    t.Results().Add(NQ_TString("Pages"), NQ_TAny(NQ_TUInt32(16)));
    t.Results().Add(NQ_TString("When"), NQ_TAny(NQ_TTime(1715090589, 250000)));
    NQ_TDict approved;
    approved.Add(NQ_TString("Name"), NQ_TAny("Approved"));
    approved.Add(NQ_TString("Description"), NQ_TAny("Proof approved"));
    t.OutputContextDefinitions().Add(NQ_TString("Approved"), NQ_TAny(approved));
    NQ_TDict& params = NQ_DYNAMIC_CAST(NQ_TDict, t.Parameters());
    params.Add(NQ_TString("Copies"), NQ_TAny(NQ_TInt16(2)));
    params.Add(NQ_TString("Drying"), NQ_TAny(NQ_TInterval(90, 5)));
    params.Add(NQ_TString("Steps"), NQ_TAny(NQ_TList{NQ_TString("Trim"), NQ_TString("Fold")}));
    NQ_DYNAMIC_CAST(NQ_TDict, t.TaskInfo()).Add(NQ_TString("Category"), NQ_TAny("Proof"));
    t.TicketChain().Add(NQ_TString("PlateOutput"), NQ_TAny(ChainTicket("CTP", "150")));
    t.SequenceTickets().Append(NQ_TAny(ChainTicket("Folding", "0")));
    TK_TPublicParameter p;
    p.SetName(NQ_TString("Copies"));
    p.Paths().Append(NQ_TAny("Copies"));
    p.Types().Append(NQ_TAny(TK_TSimpleType(TK_TSimpleType::kInt16)));
    p.SetIllegalDefaultRestrictedIndex();
    TK_TPublicParameterGroup g(NQ_TString("Proof"));
    g.PublicParameters().Append(NQ_TAny(p));
    t.PublicParameters().Append(NQ_TAny(g));
    return t;
}

TEST(VarrowTicket, NewTicketHasEmptyParameterAndTaskInfoDictionaries) {
    TK_TTicket t;
    EXPECT_TRUE(t.Parameters().Is<NQ_TDict>());
    EXPECT_TRUE(t.TaskInfo().Is<NQ_TDict>());
    EXPECT_TRUE(t.Inputs().Empty());
    EXPECT_FALSE(t.CanHandleMultipleInput());
    EXPECT_TRUE(t.JobFolderURL().IsEmpty());
}

TEST(VarrowTicket, CopyIsDeep) {
    const TK_TTicket original = RichTicket();
    TK_TTicket copy(original, true);
    EXPECT_EQ(copy, original);
    NQ_DYNAMIC_CAST(NQ_TDict, copy.Parameters()).Add(NQ_TString("Copies"), NQ_TAny(NQ_TInt16(9)));
    TK_TTicket& chained =
        NQ_DYNAMIC_CAST(TK_TTicket, copy.TicketChain()[NQ_TString("PlateOutput")]);
    NQ_DYNAMIC_CAST(NQ_TDict, chained.Parameters()).Add(NQ_TString("Plate"), NQ_TAny("changed"));
    auto& group = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, copy.PublicParameters()[0]);
    NQ_DYNAMIC_CAST(TK_TPublicParameter, group.PublicParameters()[0]).SetDefaultRestrictedIndex(0);
    copy.Inputs().Clear();

    EXPECT_NE(copy, original);
    const TK_TTicket fresh = RichTicket();
    EXPECT_EQ(original, fresh);
    const auto& og = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, original.PublicParameters()[0]);
    EXPECT_FALSE(NQ_DYNAMIC_CAST(TK_TPublicParameter, og.PublicParameters()[0])
                     .HasLegalDefaultRestrictedIndex());
}

TEST(VarrowTicket, AssignmentReplacesTheWholeContent) {
    TK_TTicket target = RichTicket();
    TK_TTicket source;
    source.SetName(NQ_TString("Other"));
    NQ_DYNAMIC_CAST(NQ_TDict, source.Parameters()).Add(NQ_TString("Only"), NQ_TAny(1));
    target = source;
    EXPECT_EQ(target, source);
    EXPECT_TRUE(target.Inputs().Empty());
    EXPECT_TRUE(target.TicketChain().Empty());
    EXPECT_TRUE(target.PublicParameters().Empty());
    EXPECT_TRUE(target.UserName().Name().Empty());
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDict, target.Parameters()).Entries(), 1u);
}

TEST(VarrowTicket, MovingHandsTheWholeContentOver) {
    const TK_TTicket original = RichTicket();
    TK_TTicket source = RichTicket();
    TK_TTicket moved(std::move(source));
    EXPECT_EQ(moved, original);
    TK_TTicket target;
    target.SetName(NQ_TString("Other"));
    NQ_DYNAMIC_CAST(NQ_TDict, target.Parameters()).Add(NQ_TString("Only"), NQ_TAny(1));
    target = std::move(moved);
    EXPECT_EQ(target, original);
}

TEST(VarrowTicket, FirstChainEntryIsDeterministic) {
    TK_TTicket t;
    // Added in the opposite of key order.
    t.TicketChain().Add(NQ_TString("b-second"), NQ_TAny(ChainTicket("B", "1")));
    t.TicketChain().Add(NQ_TString("a-first"), NQ_TAny(ChainTicket("A", "2")));
    auto first = [](const TK_TTicket& ticket) {
        NQ_TDict::NQ_TConstIterator it(ticket.TicketChain());
        return NQ_DYNAMIC_CAST(TK_TTicket, it.Value()).Name();
    };
    EXPECT_EQ(first(t), NQ_TString("A"));
    EXPECT_EQ(first(TK_TTicket::Unpack(t.Pack())), NQ_TString("A"));
    std::stringstream text;
    t.WriteTo(text);
    TK_TTicket read;
    read.ReadFrom(text);
    EXPECT_EQ(first(read), NQ_TString("A"));
}

TEST(VarrowTicket, OutputContexts) {
    TK_TTicket t = RichTicket();
    NQ_TDict warning;
    warning.Add(NQ_TString("Name"), NQ_TAny("Warning"));
    t.OutputContextDefinitions().Add(NQ_TString("Warning"), NQ_TAny(warning));
    const NQ_TArray names = t.GetOutputContextDefinitions();
    ASSERT_EQ(names.Size(), 2u);
    EXPECT_EQ(names[0], NQ_TAny("Approved"));
    EXPECT_EQ(names[1], NQ_TAny("Warning"));
    EXPECT_EQ(t.GetOutputContextDefinitionInfo(NQ_TString("Approved"))[NQ_TString("Description")],
              NQ_TAny("Proof approved"));
    EXPECT_TRUE(t.GetOutputContextDefinitionInfo(NQ_TString("Warning"))[NQ_TString("Description")]
                    .IsIllegal());
    EXPECT_THROW(t.GetOutputContextDefinitionInfo(NQ_TString("Rejected")), TK_ETicketException);
    t.OutputContextDefinitions().Add(NQ_TString("Odd"), NQ_TAny(5));
    EXPECT_THROW(t.GetOutputContextDefinitionInfo(NQ_TString("Odd")), TK_ETicketException);
}

TEST(VarrowTicket, PacksAndUnpacksIdentically) {
    const TK_TTicket t = RichTicket();
    const std::string packed = t.Pack();
    const TK_TTicket back = TK_TTicket::Unpack(packed);
    EXPECT_EQ(back, t);
    EXPECT_EQ(back.Pack(), packed);
    // Also as a value nested in other values.
    NQ_TDict holder;
    holder.Add(NQ_TString("t"), NQ_TAny(t));
    const NQ_TAny nested = NQ_UnpackValue(NQ_PackValue(NQ_TAny(holder)));
    EXPECT_EQ(NQ_DYNAMIC_CAST(TK_TTicket, NQ_DYNAMIC_CAST(NQ_TDict, nested)[NQ_TString("t")]), t);
}

TEST(VarrowTicket, UserNamesDifferingInCaseAreDifferentTickets) {
    TK_TTicket a = RichTicket();
    TK_TTicket b = RichTicket();
    b.SetUserName(NQ_TUserInfo(NQ_TString("Olaf"), NQ_TString("lindenhof")));
    EXPECT_NE(a, b);
}

// A server-side ticket class with a member of its own.
class ServerTicket : public TK_TTicket {
public:
    using TK_TTicket::TK_TTicket;
    int extra = 7;
};

TEST(VarrowTicket, SubclassPacksAsTicketAndKeepsItsOwnPartOnUnpack) {
    ServerTicket s;
    s.SetName(NQ_TString("S"));
    const TK_TTicket back = TK_TTicket::Unpack(s.Pack());
    EXPECT_STREQ(back.ClassName(), "TK_TTicket");
    EXPECT_EQ(back.Name(), NQ_TString("S"));
    ServerTicket target;
    target.extra = 3;
    target.TK_TTicket::operator=(RichTicket());
    EXPECT_EQ(static_cast<const TK_TTicket&>(target), RichTicket());
    EXPECT_EQ(target.extra, 3);
}

TEST(VarrowTicket, MalformedPackedInputThrowsTicketExceptions) {
    const std::string packed = RichTicket().Pack();
    // Every truncation and every single-byte change fails cleanly or yields a
    // ticket: never a crash, never another exception family.
    for (std::size_t cut = 0; cut < packed.size(); cut += 7) {
        EXPECT_THROW(TK_TTicket::Unpack(std::string_view(packed).substr(0, cut)), TK_ENotATicket)
            << "cut at " << cut;
    }
    for (std::size_t i = 0; i < packed.size(); i += 3) {
        std::string bad = packed;
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        try {
            TK_TTicket::Unpack(bad);
        } catch (const TK_ETicketException&) {
        }
    }
    EXPECT_THROW(TK_TTicket::Unpack(NQ_PackValue(NQ_TAny("a text"))), TK_ENotATicket);
    EXPECT_THROW(TK_TTicket::Unpack(""), TK_ENotATicket);
    try {
        TK_TTicket::Unpack(NQ_PackValue(NQ_TAny(NQ_TInt32(4))));
        FAIL() << "no exception";
    } catch (const TK_ENotATicket& e) {
        EXPECT_NE(std::string(e.what()).find("NQ_TInt32"), std::string::npos) << e.what();
    }
}

TEST(VarrowTicket, ReadableFormRoundTripsAndReadFromKeepsTicketOnFailure) {
    const TK_TTicket t = RichTicket();
    std::stringstream text;
    t.WriteTo(text);
    EXPECT_NE(text.str().find("\"Contract Proof\""), std::string::npos);
    TK_TTicket read;
    read.ReadFrom(text);
    EXPECT_EQ(read, t);

    std::stringstream bad("{\"Name\": \"x\", \"Bogus\": 1}");
    EXPECT_THROW(read.ReadFrom(bad), TK_ENotATicket);
    EXPECT_EQ(read, t);

    std::ostringstream printed;
    NQ_TAny(t).PrintOn(printed);
    EXPECT_NE(printed.str().find("TK_TTicket"), std::string::npos);
    EXPECT_NE(printed.str().find("proof-a3"), std::string::npos);
}

}  // namespace

namespace {

// A packed value of `className` whose body is what `body` packs.
template <class F>
std::string Forged(const char* className, F&& body) {
    std::string bytes;
    NQ_TPacker packer(bytes);
    body(packer);
    return NQ_PackValue(NQ_TAny(NQ_TOpaque(className, bytes)));
}

TEST(VarrowTicket, ForgedPackedObjectsGiveTicketExceptions) {
    struct Case {
        const char* name;
        std::string packed;
        const char* expected;
    } cases[] = {
        {"unknown version", Forged("TK_TTicket", [](NQ_TPacker& p) { p.PackUInt8(2); }),
         "unknown version 2"},
        {"wrong item",
         Forged("TK_TSimpleType",
                [](NQ_TPacker& p) {
                    p.PackUInt8(1);
                    p.PackText("ten");
                }),
         "Malformed packed TK_TSimpleType"},
        {"popup values not a collection",
         Forged("TK_TPopupType",
                [](NQ_TPacker& p) {
                    p.PackUInt8(1);
                    NQ_TArray().NQ_Pack(p);
                    p.PackValue(NQ_TAny("a"));
                    p.PackBool(false);
                }),
         "values are a NQ_TString"},
        {"default index not an integer",
         Forged("TK_TPublicParameter",
                [](NQ_TPacker& p) {
                    p.PackUInt8(1);
                    p.PackString(NQ_TString("n"));
                    p.PackString(NQ_TString("c"));
                    for (int i = 0; i < 3; ++i) NQ_TArray().NQ_Pack(p);
                    p.PackValue(NQ_TAny("1"));
                }),
         "default index is a NQ_TString"},
        {"truncated", Forged("TK_TRestrictedValue", [](NQ_TPacker& p) { p.PackUInt8(1); }),
         "Malformed packed TK_TRestrictedValue"},
        {"trailing bytes",
         Forged("TK_TInkSelectionType",
                [](NQ_TPacker& p) {
                    p.PackUInt8(1);
                    for (int i = 0; i < 5; ++i) p.PackBool(true);
                }),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            NQ_UnpackValue(c.packed);
            ADD_FAILURE() << "no exception";
        } catch (const TK_ENotATicket& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        } catch (const NQ_EException& e) {
            // Only what lies outside the object itself is the middleware's own failure.
            EXPECT_STREQ(c.expected, "") << e.ClassName() << ": " << e.what();
        }
        // Through the ticket's own entry point every failure is a ticket exception.
        EXPECT_THROW(TK_TTicket::Unpack(c.packed), TK_ENotATicket);
    }
}

}  // namespace
