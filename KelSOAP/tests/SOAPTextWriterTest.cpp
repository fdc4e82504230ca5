// Values that write themselves as text write exactly what the element tree writes, and a body
// that keeps its parameters as values answers, copies and summarises as one that wrote them.
#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPBody.h>
#include <KelSOAP/SOAPStruct.h>
#include <KelXml/TextWriter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "RandomValues.h"
#include "TestXml.h"

using namespace KelSOAP;
using KelSOAPTest::parse;
using KelSOAPTest::write;

namespace {

// Namespace given to both bodies in the last test, so their envelopes match.
const std::string kNS = "http://vessa.invalid/soap/VessaServer";

// The tree's bytes: toXml into a fresh element named `name`, then toStream.
std::string treeText(const SOAPType& value, const std::string& name) {
    Xml::Element element(name);
    value.toXml(element);
    return write(element);
}

// The writer's bytes: writeElement streams the value straight into `text` through a TextWriter,
// with no element tree in between.
std::string writerText(const SOAPType& value, const std::string& name) {
    std::string text;
    Xml::TextWriter out(text);
    value.writeElement(out, name);
    return text;
}

// Checks both forms of one value under one name, with `where` labelling any failure. The size hint
// need only reach half the tree's length: a 120-byte tree passes with a hint of 60 but not with
// 59.
void expectSameText(const SOAPType& value, const std::string& name, const std::string& where) {
    const std::string tree = treeText(value, name);
    EXPECT_EQ(writerText(value, name), tree) << where;
    // The hint is a reservation; it only has to be in the right range.
    EXPECT_GE(value.elementSizeHint(name) * 2, tree.size()) << where;
}

// Texts for string values and for the random values: empty, characters XML must escape, CR, LF and
// tab, multibyte sequences, malformed bytes with a control character, a NUL kept only because the
// length 10 is given, and CDATA markers.
const std::vector<std::string> kTexts = {"",
                                         "plain",
                                         "a & b < c > \"d\" 'e'",
                                         "line\r\nbreak\ttab",
                                         "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
                                         "bad \xFF utf-8 \xC0\xAF and \x01 control",
                                         std::string("nul\0inside", 10),
                                         "]]> <![CDATA["};

// Element names, several not valid in XML (empty, a leading digit, a space, stray bytes); both
// writers need only treat them alike.
const std::vector<std::string> kNames = {
    "JobID", "", "1st item", "ns:ok-name.2", "bad\xFF", "\xC3\xA9t\xC3\xA9", "a b"};

}  // namespace

TEST(SOAPTextWriter, ScalarsWriteWhatTheTreeWrites) {
    const std::vector<double> doubles = {0.0,
                                         -0.0,
                                         0.1,
                                         1234567.0,
                                         3.14159265358979,
                                         1e-300,
                                         -1e300,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::denorm_min()};
    const std::vector<int> ints = {0, -42, 7, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()};
    // Every scalar kind is checked under every name in kNames.
    for (const std::string& name : kNames) {
        for (const std::string& text : kTexts) expectSameText(SOAPString(text), name, text);
        for (int i : ints) expectSameText(SOAPInt(i), name, std::to_string(i));
        for (double d : doubles) {
            expectSameText(SOAPDouble(d), name, std::to_string(d));
            // The same doubles also go through SOAPFloat, so huge and tiny values are narrowed
            // before writing.
            expectSameText(SOAPFloat(d), name, std::to_string(d));
        }
        expectSameText(SOAPBoolean(true), name, "true");
        expectSameText(SOAPBoolean(false), name, "false");
        // Sizes 0 to 4 cover each remainder of base64's three-byte groups and 100 a longer run; i
        // * 37 wraps into a byte, so the bytes vary.
        for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 100u}) {
            std::vector<unsigned char> bytes(size);
            for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 37);
            expectSameText(SOAPBase64(bytes), name, "base64 " + std::to_string(size));
        }
    }
}

TEST(SOAPTextWriter, StructsAndArraysWriteWhatTheTreeWrites) {
    SOAPStruct empty;
    // Empty containers still write their type attribute, and both paths must agree on it.
    expectSameText(empty, "Empty", "empty struct");
    expectSameText(SOAPArray(), "Empty", "empty array");

    // One name in several kinds is written once, from the first kind.
    SOAPStruct shared;
    shared.setArray("X", SOAPArray());
    shared.setStruct("X", SOAPStruct());
    shared.setDouble("X", 1.5);
    shared.setInt("X", 2);
    shared.setStruct("Y", SOAPStruct());
    shared.setBoolean("Y", true);
    shared.setString("Z", "z");
    shared.setInt("Z", 3);
    expectSameText(shared, "Shared", "names in several kinds");
    // Worked case: the writer puts strings first, then ints, then booleans, then doubles, structs
    // and arrays, so Z goes out as a string, X from its int 2 and Y from its boolean, written as
    // 1.
    EXPECT_EQ(writerText(shared, "S"),
              "<S xsi:type=\"SOAP-ENC:Dictionary\"><Z xsi:type=\"xsd:string\">z</Z>"
              "<X xsi:type=\"xsd:int\">2</X><Y xsi:type=\"xsd:boolean\">1</Y></S>");

    // Items of the kinds only reading makes: booleans, floats, doubles, base64.
    SOAPArray read;
    read.fromXml(*parse(
        "<a><item xsi:type=\"xsd:boolean\">true</item><item xsi:type=\"xsd:float\">0.1</item>"
        "<item xsi:type=\"xsd:double\">2.5</item><item xsi:type=\"SOAP-ENC:base64\">TQ==</item>"
        "<item><k xsi:type=\"xsd:string\">v</k></item></a>"));
    // The count check stops the comparison if any item failed to read; the untyped last item
    // becomes a struct holding k.
    ASSERT_EQ(read.getNumberOfElements(), 5u);
    expectSameText(read, "Read", "read items");
}

TEST(SOAPTextWriter, RandomValuesWriteWhatTheTreeWrites) {
    // The fixed seed makes every run build the same values, so a failing round can be replayed by
    // its number.
    KelSOAPTest::RandomValues values(20261214, kTexts, true, kNames);
    for (int round = 0; round < 200; ++round) {
        const std::string where = "round " + std::to_string(round);
        expectSameText(values.makeStruct(3), "Answer", where);
        expectSameText(values.makeArray(3), "List", where);
    }
}

TEST(SOAPTextWriter, MovedValuesArriveWhole) {
    SOAPStruct job;
    job.setString("JobID", std::string("42"));
    job.setInt("JobPriority", 5);
    // The expected text is taken before the move, so the struct read back from the array must
    // match what job held.
    const std::string expected = writerText(job, "item");
    SOAPArray jobs;
    jobs.insertStruct(std::move(job));
    SOAPArray nested;
    nested.insertString(std::string("x"));
    jobs.insertArray(std::move(nested));
    ASSERT_EQ(jobs.getNumberOfElements(), 2u);
    EXPECT_EQ(writerText(jobs.getStruct(0), "item"), expected);
    EXPECT_EQ(jobs.getArray(1).getString(0), "x");

    SOAPStruct answer(XSI_ARRAY);  // an explicit code stays with its struct
    answer.setArray("Jobs", std::move(jobs));
    SOAPStruct target;
    target = std::move(answer);
    // The target was default-constructed as a dictionary and keeps that code, while the members
    // come across from answer.
    EXPECT_EQ(target.getType(), XSI_DICTIONARY);
    EXPECT_EQ(target.getArray("Jobs").getNumberOfElements(), 2u);
    SOAPStruct built(std::move(target));
    // Move construction carries the nested array and its struct down to the int member.
    EXPECT_EQ(built.getArray("Jobs").getStruct(0).getInt("JobPriority"), 5);
}

// A body keeps new parameters as values; every way of looking at it agrees with a body that
// wrote each parameter into its element at once.
TEST(SOAPTextWriter, KeptParametersAgreeWithWrittenOnes) {
    // Each step carries a label for failure messages and one change to make to a body.
    struct Step {
        const char* what;
        std::function<void(SOAPBody&)> apply;
    };
    SOAPStruct nested;
    nested.setString("k", "v & w");
    nested.setInt("n", -1);
    SOAPArray list;
    list.insertStruct(nested);
    list.insertString("s");
    // Steps run in order and build on each other, so each later check sees every parameter set so
    // far.
    const std::vector<Step> steps = {
        {"string", [](SOAPBody& b) { b.setString("A", "text <1>"); }},
        {"int", [](SOAPBody& b) { b.setInt("B", 7); }},
        {"struct", [&](SOAPBody& b) { b.setStruct("C", nested); }},
        {"moved array", [&](SOAPBody& b) { b.setArray("D", SOAPArray(list)); }},
        // The same names again, now of other kinds: the element is written over.
        {"struct over string", [&](SOAPBody& b) { b.setStruct("A", nested); }},
        {"int over struct", [](SOAPBody& b) { b.setInt("C", 9); }},
        {"boolean", [](SOAPBody& b) { b.setBoolean("E", false); }},
        {"hidden", [](SOAPBody& b) { b.setString("authcredentials", "secret"); }},
        {"double", [](SOAPBody& b) { b.setDouble("F", 0.25); }},
    };
    // Both bodies start alike; only `written` is flushed into its tree after each step.
    SOAPBody kept(kNS, "", "Do");
    SOAPBody written(kNS, "", "Do");
    for (const Step& step : steps) {
        step.apply(kept);
        step.apply(written);
        written.initBodyStruct();  // writes every parameter into the tree
        EXPECT_EQ(kept.toString(), written.toString()) << step.what;
        EXPECT_EQ(static_cast<std::string>(kept), static_cast<std::string>(written)) << step.what;
        Xml::Element keptEnvelope("SOAP-ENV:Envelope");
        Xml::Element writtenEnvelope("SOAP-ENV:Envelope");
        kept.writeToXml(keptEnvelope);
        written.writeToXml(writtenEnvelope);
        EXPECT_EQ(write(keptEnvelope), write(writtenEnvelope)) << step.what;
        // Copies and assignments of the kept body must carry its unwritten parameters too, not
        // only its tree.
        const SOAPBody copy(kept);
        EXPECT_EQ(copy.toString(), written.toString()) << step.what;
        SOAPBody assigned;
        assigned = kept;
        EXPECT_EQ(assigned.toString(), written.toString()) << step.what;
        // A counts as present in the kept body even though it has not been written into its tree.
        EXPECT_TRUE(kept.isParameterPresent("A"));
    }
    // After flushing, each name reads as the last kind set for it: A is now a struct and C an int.
    kept.initBodyStruct();
    EXPECT_EQ(kept.getStruct("A").getString("k"), "v & w");
    EXPECT_EQ(kept.getInt("C"), 9);
    // Setting another method drops the parameters, so A is no longer present.
    kept.setMethod("Other", "urn:other");
    EXPECT_FALSE(kept.isParameterPresent("A"));
}
