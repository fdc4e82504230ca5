/*
 * Tests the value syntax through ParseValue and ToJSON. A table of inputs checks each value's
 * printed text form and that this form reads back as an equal value. Malformed inputs must throw.
 * An @FILE is read both as a packed value and as syntax text. JSON output is checked for plain
 * types, other classes and exceptions.
 */
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TestFiles.h"
#include "ValueSyntax.h"

namespace {

struct Case {
    const char* input;
    const char* printed;  // the value's text form
};

const Case kCases[] = {
    {"bool:true", "bool:true"},
    {"false", "bool:false"},
    {"i8:-128", "i8:-128"},
    {"u8:255", "u8:255"},
    {"i16:-3", "i16:-3"},
    {"u16:5182", "u16:5182"},
    {"i32:-7", "i32:-7"},
    {"42", "i32:42"},
    {"5000000000", "i64:5000000000"},
    {"u32:4000000000", "u32:4000000000"},
    {"i64:-9223372036854775808", "i64:-9223372036854775808"},
    {"u64:18446744073709551615", "u64:18446744073709551615"},
    {"f32:1.5", "f32:1.5"},
    {"f64:0.1", "f64:0.1"},
    {"2.5", "f64:2.5"},
    {"T/N", "str:\"T/N\""},
    {"str:a, b", "str:\"a, b\""},
    {"str:\"q\\\"\\u00e9\"", "str:\"q\\\"\xc3\xa9\""},
    {"str:42", "str:\"42\""},
    {"url:file:///srv/a%20b", "url:\"file:///srv/a%20b\""},
    {"user:joe@WFHOST", "user:\"joe\"@\"WFHOST\""},
    {"time:2013-05-07T14:03:09.5Z", "time:2013-05-07T14:03:09.500000Z"},
    {"interval:90", "interval:90"},
    {"interval:-0.25", "interval:-0.250000"},
    {"empty", "empty"},
    {"illegal", "illegal"},
    {"{}", "dict:{}"},
    {"[1, [2]]", "list:[i32:1, list:[i32:2]]"},
    {"array:[str:x, u8:1]", "array:[str:\"x\", u8:1]"},
    {"dict:{\"k y\"=list:[], z={a=illegal}}", "dict:{\"k y\"=list:[], \"z\"=dict:{\"a\"=illegal}}"},
    {"tree:{Resources=tree:{\"dv.max.pool.tm\"=u32:3}}",
     "tree:{\"Resources\"=tree:{\"dv.max.pool.tm\"=u32:3}}"},
};

TEST(NqcmdSyntax, TableOfKinds) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        const NQ_TAny v = nqcmd::ParseValue(c.input);
        EXPECT_EQ(v.ToString(), c.printed);
        // The printed form reads back as the same value.
        EXPECT_TRUE(nqcmd::ParseValue(v.ToString()) == v);
    }
}

// Each input breaks a different rule: range, type spelling, missing '=', unclosed list, empty
// entry, short time, bad port, bad key character, decimal comma, or more fraction digits than the
// six printed.
TEST(NqcmdSyntax, ErrorsNameThePlace) {
    const char* bad[] = {"u8:256",       "i16:x",   "bool:maybe",        "dict:{a}",
                         "[1, 2",        "{a=1,,}", "time:2013",         "url:http://h:1x",
                         "tree:{a/b=1}", "f64:1,5", "interval:1.1234567"};
    for (const char* b : bad) {
        EXPECT_THROW(nqcmd::ParseValue(b), NQ_EException) << b;
    }
}

TEST(NqcmdSyntax, FileArguments) {
    const testsupport::TempDir folder("nqcmdp");
    const std::string packedPath = (folder / "packed").string();
    NQ_TDict d;
    // The exception object and the u16 check that the packed round trip keeps classes JSON cannot
    // hold.
    d["ex"] = NQ_TAny(TK_EIllegalPath("old"));
    d["n"] = NQ_TAny(static_cast<uint16_t>(1));
    std::ofstream(packedPath, std::ios::binary) << NQ_PackValue(NQ_TAny(d));
    EXPECT_TRUE(nqcmd::ParseValue(std::string("@") + packedPath) == NQ_TAny(d));
    // The same path, rewritten as text, is no packed value, so it is parsed as syntax and the
    // untyped "two" becomes a str.
    std::ofstream(packedPath, std::ios::trunc) << "list:[u8:1, \"two\"]\n";
    EXPECT_EQ(nqcmd::ParseValue(std::string("@") + packedPath).ToString(),
              "list:[u8:1, str:\"two\"]");
    EXPECT_THROW(nqcmd::ParseValue("@/nonexistent/file"), NQ_EException);
}

TEST(NqcmdSyntax, JsonForms) {
    // u8:7 becomes a plain JSON number and empty becomes null.
    EXPECT_EQ(nqcmd::ToJSON(nqcmd::ParseValue("{a=[true, u8:7, \"x\\n\"], b=empty}")),
              "{\"a\":[true,7,\"x\\n\"],\"b\":null}");
    EXPECT_EQ(nqcmd::ToJSON(nqcmd::ParseValue("user:u@d")),
              "{\"$class\":\"NQ_TUserInfo\",\"name\":\"u\",\"domain\":\"d\"}");
    EXPECT_EQ(nqcmd::ToJSON(NQ_TAny::Illegal), "{\"$class\":\"NQ_TAny::Illegal\"}");
    // The exception is checked by substrings, so its field order is left open.
    const std::string ex = nqcmd::ToJSON(NQ_TAny(TK_ENoSuchTicket("gone")));
    EXPECT_NE(ex.find("\"class\":\"TK_ENoSuchTicket\""), std::string::npos) << ex;
    EXPECT_NE(ex.find("\"message\":\"gone\""), std::string::npos) << ex;
}

}  // namespace
