/*
 * Tests the to-do wrapper: a full pack and unpack of the value inside an event dictionary,
 * registration by class name, which may run more than once, and refusal of every truncated
 * packing.
 */
#include <Slatewrap/TD_TTodoWrapper.h>

#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <memory>

TEST(TodoWrapper, TravelsWithItsThreeAccessors) {
    const TD_TTodoWrapper todo(NQ_TString("CheckPoint"), NQ_TString("Approve the proof?"),
                               NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("127.0.0.1")));
    NQ_TDict event;
    event.Add(NQ_TString("ID"), NQ_TAny(todo));
    // The wrapper is packed inside an NQ_TDict, as an event carries it, so unpacking has to
    // re-create it by its class name.
    const NQ_TAny back = NQ_UnpackValue(NQ_PackValue(NQ_TAny(event)));
    const NQ_TDict& dict = NQ_DYNAMIC_CAST(NQ_TDict, back);
    const TD_TTodoWrapper& got = NQ_DYNAMIC_CAST(TD_TTodoWrapper, dict["ID"]);
    EXPECT_EQ(got.getType(), NQ_TString("CheckPoint"));
    EXPECT_EQ(got.getSubject(), NQ_TString("Approve the proof?"));
    EXPECT_EQ(got.getReceiver().Name(), NQ_TString("olaf"));
    EXPECT_EQ(got.getReceiver().Domain(), NQ_TString("127.0.0.1"));
    // Also checks the equality operator against the original after the round trip.
    EXPECT_TRUE(got == todo);
}

TEST(TodoWrapper, IsRegisteredByName) {
    // Called twice to check that registering again still reports success.
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_Slatewrap__());
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_Slatewrap__());
    std::unique_ptr<NQ_TObject> made(NQ_TClass::Create("TD_TTodoWrapper"));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->ClassName(), "TD_TTodoWrapper");
    EXPECT_TRUE(made->Implements("NQ_IPackable"));
    // Never another value class.
    const NQ_TAny value(TD_TTodoWrapper{});
    // The cast checks the value's class, so asking for a dictionary throws.
    EXPECT_THROW(NQ_DYNAMIC_CAST(NQ_TDict, value), NQ_EException);
}

TEST(TodoWrapper, TruncatedInputIsRefused) {
    const TD_TTodoWrapper todo(NQ_TString("CheckPoint"), NQ_TString("s"),
                               NQ_TUserInfo(NQ_TString("a"), NQ_TString("b")));
    const std::string packed = NQ_PackValue(NQ_TAny(todo));
    // Every proper prefix, from 0 bytes up to one byte short of the full packing, must throw
    // rather than produce a wrapper.
    for (size_t cut = 0; cut < packed.size(); ++cut)
        EXPECT_THROW(NQ_UnpackValue(packed.substr(0, cut)), NQ_EException) << cut;
}
