/*
 * Tests parsing SOAP text with SOAPRequest, dispatch through SOAPRegistry, SOAPResponse finalizing
 * and socket output, and the XML buffer streams. Written answers are checked three ways: against a
 * golden file byte for byte, with xmllint for well-formedness, and with Perl SOAP::Lite as an
 * outside reader. Read-back values are compared deeply with expectSameStruct, which walks each
 * member kind and every nested struct and array. Handlers record what reached them in the global
 * gSeen, which the tests reset before each dispatch they inspect.
 */
#include <KelNet/InternetAddress.h>
#include <KelNet/TCPSocket.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP/SOAPResponse.h>
#include <KelSOAP/XmlFromBufferStream.h>
#include <KelSOAP/XmlToBufferStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <sstream>

#include "RandomValues.h"
#include "TestExceptions.h"
#include "TestXml.h"

using namespace KelSOAP;
using KelSOAPTest::messageOf;

namespace {

const std::string kNS = "http://vessa.invalid/soap/VessaServer";

std::string dataFile(const std::string& name) {
    const char* root = std::getenv("DOVEL_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/KelSOAP/tests/data/" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// status is -1 when popen fails and otherwise the wait status from pclose, so 0 means the command
// exited with 0.
std::string runCommand(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    status = pclose(pipe);
    return output;
}

// xmllint's verdict on a text; "" when well-formed.
std::string xmllintErrors(const std::string& text) {
    // mkstemp fills in the XXXXXX of the path in place, which is why the writable data() of the
    // string is passed.
    std::string path = (std::filesystem::temp_directory_path() / "kelsoap-xmllint-XXXXXX").string();
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    FILE* file = fdopen(fd, "wb");
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    int status = 0;
    std::string output = runCommand(std::string("xmllint --noout ") + path + " 2>&1", status);
    std::remove(path.c_str());
    // A failing run with no output, for example when xmllint is missing, still gives a nonempty
    // string, so the test fails instead of passing on silence.
    if (status != 0 && output.empty()) output = "xmllint failed";
    return output;
}

// params is inserted raw between the method tags, so callers pass ready-made XML.
std::string request(const std::string& method, const std::string& nameSpace,
                    const std::string& params = "") {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"><SOAP-ENV:Body><m:" +
           method + " xmlns:m=\"" + nameSpace + "\">" + params + "</m:" + method +
           "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Handlers under test: they record what reached them.
struct Seen {
    std::string peer;
    std::string clientID;
    std::string user;
    int calls = 0;
};
// Shared by all tests, so each one that inspects it resets it before dispatching.
Seen gSeen;

void echoHandler(const KelNet::InternetAddress& peer, const SOAPBody& request, SOAPBody& response) {
    std::string text;
    gSeen.peer = peer.ToString(text, true);
    // An absent ClientID is recorded as the empty string instead of throwing.
    gSeen.clientID = request.isParameterPresent("ClientID") ? request.getString("ClientID") : "";
    gSeen.user = request.getUserName();
    ++gSeen.calls;
    SOAPStruct answer;
    answer.setString("MessageType", "EchoAnswer");
    answer.setString("Echo", gSeen.clientID);
    response.setStruct("Answer", answer);
}

void otherHandler(const KelNet::InternetAddress&, const SOAPBody&, SOAPBody& response) {
    response.setInt("Second", 2);
}

void silentHandler(const KelNet::InternetAddress&, const SOAPBody&, SOAPBody&) {}

void throwingHandler(const KelNet::InternetAddress&, const SOAPBody&, SOAPBody&) {
    throw Exceptions::SOAPGenericEx("handler", 1, "handler failed");
}

const KelNet::InternetAddress kPeer(0x7F000001u, 40000);

// Compares two structs member by member; floats and doubles at 6 significant digits.
void expectSameStruct(const SOAPStruct& a, const SOAPStruct& b, const std::string& where);

// The tolerance is relative to the larger magnitude: 99.5 against 99.50001 differs by 1e-5, within
// 99.5e-5. When both values are 0 the scale is 0 and only exact equality passes.
void expectClose6(double x, double y, const std::string& where) {
    const double scale = std::max(std::fabs(x), std::fabs(y));
    EXPECT_LE(std::fabs(x - y), scale * 1e-5) << where << ": " << x << " vs " << y;
}

// Elements are read with each getter in turn. A getter that throws on either array is skipped, and
// an element passes as long as at least one getter worked.
void expectSameArray(const SOAPArray& a, const SOAPArray& b, const std::string& where) {
    ASSERT_EQ(a.getNumberOfElements(), b.getNumberOfElements()) << where;
    for (unsigned int i = 0; i < a.getNumberOfElements(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        bool matched = false;
        try {
            EXPECT_EQ(a.getString(i), b.getString(i)) << at;
            matched = true;
        } catch (const Exceptions::SOAPException&) {
        }
        try {
            EXPECT_EQ(a.getInt(i), b.getInt(i)) << at;
            matched = true;
        } catch (const Exceptions::SOAPException&) {
        }
        try {
            expectSameStruct(a.getStruct(i), b.getStruct(i), at);
            matched = true;
        } catch (const Exceptions::SOAPException&) {
        }
        try {
            expectSameArray(a.getArray(i), b.getArray(i), at);
            matched = true;
        } catch (const Exceptions::SOAPException&) {
        }
        EXPECT_TRUE(matched) << at;
    }
}

// Walks both ranges in step, comparing member names and then values, and stops at the shorter one.
// A final check that both ranges ended catches a difference in member count.
template <typename Iterator, typename Compare>
void expectSameKind(Iterator aBegin, Iterator aEnd, Iterator bBegin, Iterator bEnd, Compare compare,
                    const std::string& where) {
    for (; aBegin != aEnd && bBegin != bEnd; ++aBegin, ++bBegin) {
        EXPECT_EQ(aBegin->first, bBegin->first) << where;
        compare(aBegin->second, bBegin->second, where + "." + aBegin->first);
    }
    EXPECT_TRUE(aBegin == aEnd && bBegin == bEnd) << where << ": member counts differ";
}

// Exact comparison for strings, ints, booleans and base64, 6-digit closeness for floats and
// doubles, and recursion for structs and arrays.
void expectSameStruct(const SOAPStruct& a, const SOAPStruct& b, const std::string& where) {
    auto same = [](const auto& x, const auto& y, const std::string& w) {
        EXPECT_EQ(x.getValue(), y.getValue()) << w;
    };
    auto close = [](const auto& x, const auto& y, const std::string& w) {
        expectClose6(x.getValue(), y.getValue(), w);
    };
    expectSameKind(a.getStringsBegin(), a.getStringsEnd(), b.getStringsBegin(), b.getStringsEnd(),
                   same, where);
    expectSameKind(a.getIntsBegin(), a.getIntsEnd(), b.getIntsBegin(), b.getIntsEnd(), same, where);
    expectSameKind(a.getBooleansBegin(), a.getBooleansEnd(), b.getBooleansBegin(),
                   b.getBooleansEnd(), same, where);
    expectSameKind(a.getFloatsBegin(), a.getFloatsEnd(), b.getFloatsBegin(), b.getFloatsEnd(),
                   close, where);
    expectSameKind(a.getDoublesBegin(), a.getDoublesEnd(), b.getDoublesBegin(), b.getDoublesEnd(),
                   close, where);
    expectSameKind(a.getBase64sBegin(), a.getBase64sEnd(), b.getBase64sBegin(), b.getBase64sEnd(),
                   same, where);
    expectSameKind(
        a.getStructsBegin(), a.getStructsEnd(), b.getStructsBegin(), b.getStructsEnd(),
        [](const SOAPStruct& x, const SOAPStruct& y, const std::string& w) {
            expectSameStruct(x, y, w);
        },
        where);
    expectSameKind(
        a.getArraysBegin(), a.getArraysEnd(), b.getArraysBegin(), b.getArraysEnd(),
        [](const SOAPArray& x, const SOAPArray& y, const std::string& w) {
            expectSameArray(x, y, w);
        },
        where);
}

// Holds every member kind, an array mixing a struct, a string, an int and an array, base64 bytes
// including 0x00 and 0xFF, and a name with markup characters. Its written text must equal
// golden_answer.xml byte for byte, so changing any value here means changing that file too.
SOAPStruct goldenAnswer() {
    SOAPStruct details;
    details.setString("Owner", "anna");
    details.setInt("Pages", 12);
    SOAPStruct job;
    job.setString("JobID", "42");
    job.setDouble("Progress", 99.5);
    SOAPArray inner;
    inner.insertString("a");
    SOAPArray jobs;
    jobs.insertStruct(job);
    jobs.insertString("x");
    jobs.insertInt(7);
    jobs.insertArray(inner);
    SOAPStruct answer;
    answer.setArray("Jobs", jobs);
    answer.setStruct("Details", details);
    answer.setBase64("Thumb", SOAPBase64(std::vector<unsigned char>{0x00, 0xFF, 0x10}));
    answer.setDouble("Ratio", 3.14159265358979);
    answer.setFloat("Progress", 0.5f);
    answer.setBoolean("OnHold", true);
    answer.setBoolean("Done", false);
    answer.setInt("Priority", -3);
    answer.setInt("Error", 0);
    answer.setString("Name", "Job <1> & \"co\"");
    answer.setString("MessageType", "JobInfoAnswer");
    return answer;
}

}  // namespace

TEST(SOAPRequest, ParseFailuresCarryTheirTexts) {
    // Even empty input gives a parser error carrying a line and column position.
    EXPECT_NE(messageOf([] { SOAPRequest r(""); }).find("line 1, column"), std::string::npos);
    EXPECT_NE(messageOf([] { SOAPRequest r("<a><b></a>"); }).find("mismatched tag"),
              std::string::npos);
    // Well-formed XML without a SOAP body is refused with its own text.
    EXPECT_EQ(messageOf([] { SOAPRequest r("<a/>"); }), "Cannot read SOAP-ENV:Body");
    // A Fault in the parsed text is thrown with its faultstring as the message.
    EXPECT_EQ(messageOf([] {
                  SOAPRequest r(
                      "<SOAP-ENV:Envelope "
                      "xmlns:SOAP-ENV=\"e\"><SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>Denied"
                      "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
              }),
              "Denied");
    // Any DOCTYPE is refused, even one that only declares a harmless internal entity.
    EXPECT_NE(messageOf([] {
                  SOAPRequest r("<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>");
              }).find("DOCTYPE"),
              std::string::npos);
}

TEST(SOAPRequest, HostileRequestsAreRefusedQuickly) {
    std::string deep;
    // 100000 nested, never-closed elements: the depth limit must stop the parser long before the
    // end.
    for (int i = 0; i < 100000; ++i) deep += "<a xsi:type=\"SOAP-ENC:Dictionary\">";
    // Measured in the same run: a well-formed request longer than the deep one, read whole.
    // Refusing the hostile ones takes less, however fast the machine is.
    SOAPArray items;
    // The benign request is longer than the deep one (asserted below), so reading it whole is a
    // timing reference that scales with the machine.
    for (int i = 0; i < 100000; ++i) items.insertString("one item of a long list");
    SOAPBody benign;
    benign.setMethod("Do", kNS);
    benign.setArray("Items", items);
    const std::string whole = benign.toString();
    ASSERT_GT(whole.size(), deep.size());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SOAPRequest(whole).getSOAPBody().getArray("Items").getNumberOfElements(), 100000u);
    const auto reference = std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    EXPECT_NE(messageOf([&] { SOAPRequest r(request("Do", kNS, deep)); }).find("nested too deeply"),
              std::string::npos);
    // l0 is "ha" and each later entity holds 10 references to the one before it, so l9 would
    // expand to 10^9 copies of "ha", or 2e9 characters. The DOCTYPE refusal must come before any
    // expansion.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>" + request("Do", kNS, "<p>&l9;</p>");
    EXPECT_NE(messageOf([&] { SOAPRequest r(laughs); }).find("DOCTYPE"), std::string::npos);
    // An external entity is refused at the DOCTYPE as well, before any file is read.
    const std::string external = "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                                 request("Do", kNS, "<p>&x;</p>");
    EXPECT_NE(messageOf([&] { SOAPRequest r(external); }).find("DOCTYPE"), std::string::npos);
    // Refusing all three inputs together must take less time than reading the one benign request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, reference);
}

TEST(SOAPRequest, CredentialsTravelWithTheBody) {
    SOAPRequest r(request("Do", kNS));
    r.setUserName("anna");
    r.setPassword("pw");
    // Credentials set on the request can be read through its body.
    EXPECT_EQ(r.getSOAPBody().getUserName(), "anna");
    EXPECT_EQ(r.getPassword(), "pw");
    SOAPRequest copy(r);
    // A copied request does not carry the user name.
    EXPECT_EQ(copy.getUserName(), "");
}

TEST(SOAPRegistry, DispatchesByExactKey) {
    SOAPRegistry::reg(kNS + "#Echo", &echoHandler);
    SOAPRequest r(request("Echo", kNS, "<ClientID xsi:type=\"xsd:string\">c-1</ClientID>"));
    r.setUserName("anna");
    SOAPResponse response;
    gSeen = Seen();
    // The handler sees the peer address, the parameters and the user name set on the request.
    ASSERT_TRUE(SOAPRegistry::exe(kPeer, r, response));
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.clientID, "c-1");
    EXPECT_EQ(gSeen.user, "anna");
    EXPECT_EQ(gSeen.peer, "127.0.0.1:40000");
    std::string method;
    std::string nameSpace;
    response.getSOAPBody()->getMethod(method, nameSpace);
    // The response method is the request method with "Response" appended, in the same namespace.
    EXPECT_EQ(method, "EchoResponse");
    EXPECT_EQ(nameSpace, kNS);
    EXPECT_NE(
        response.getSOAPBody()->toString().find("<EchoResponse xmlns:m=\"" + kNS + "\"><Answer"),
        std::string::npos);

    // Upper case in the scheme, a trailing slash and a trailing space each miss the key, so
    // namespaces are matched with no normalization.
    for (const std::string& ns :
         {std::string("HTTP://vessa.invalid/soap/VessaServer"), kNS + "/", kNS + " "}) {
        SOAPRequest miss(request("Echo", ns));
        SOAPResponse untouched;
        EXPECT_FALSE(SOAPRegistry::exe(kPeer, miss, untouched)) << ns;
        // A missed dispatch leaves the response with no method at all.
        EXPECT_EQ(messageOf([&] {
                      std::string a, b;
                      untouched.getSOAPBody()->getMethod(a, b);
                  }),
                  "Cannot get the method");
    }
    // Method names are also matched case-sensitively.
    SOAPRequest wrongCase(request("echo", kNS));
    SOAPResponse untouched;
    EXPECT_FALSE(SOAPRegistry::exe(kPeer, wrongCase, untouched));

    // Another prefix than "m" is dispatched the same.
    SOAPRequest otherPrefix("<S:Envelope xmlns:S=\"s\" xmlns:v=\"" + kNS +
                            "\"><S:Body><v:Echo/></S:Body></S:Envelope>");
    SOAPResponse answered;
    EXPECT_TRUE(SOAPRegistry::exe(kPeer, otherPrefix, answered));
}

TEST(SOAPRegistry, ReplacementsSilentHandlersAndFailures) {
    SOAPRegistry::reg(kNS + "#Twice", &echoHandler);
    // A second registration under the same key replaces the first, so otherHandler answers.
    RegisterClass replace(kNS + "#Twice", &otherHandler);
    SOAPResponse response;
    ASSERT_TRUE(SOAPRegistry::exe(kPeer, SOAPRequest(request("Twice", kNS)), response));
    EXPECT_NE(response.getSOAPBody()->toString().find("<Second xsi:type=\"xsd:int\">2</Second>"),
              std::string::npos);

    RegisterClass silent(kNS + "#Silent", &silentHandler);
    SOAPResponse empty;
    // A handler that sets nothing still yields a response method name.
    ASSERT_TRUE(SOAPRegistry::exe(kPeer, SOAPRequest(request("Silent", kNS)), empty));
    std::string method;
    std::string nameSpace;
    empty.getSOAPBody()->getMethod(method, nameSpace);
    EXPECT_EQ(method, "SilentResponse");

    RegisterClass throwing(kNS + "#Throw", &throwingHandler);
    SOAPResponse failed;
    // The handler's exception comes out of exe unchanged.
    EXPECT_EQ(
        messageOf([&] { SOAPRegistry::exe(kPeer, SOAPRequest(request("Throw", kNS)), failed); }),
        "handler failed");
    // The response method was set before the handler ran, so it stays even after the handler
    // threw.
    failed.getSOAPBody()->getMethod(method, nameSpace);
    EXPECT_EQ(method, "ThrowResponse");

    // The method is bound to the namespace only through a default xmlns and has no prefix, which
    // is refused as having no namespace.
    const std::string noNamespace =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"e\"><SOAP-ENV:Body><Echo xmlns=\"" + kNS +
        "\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    SOAPResponse refused;
    EXPECT_EQ(messageOf([&] { SOAPRegistry::exe(kPeer, SOAPRequest(noNamespace), refused); }),
              "Method has no namespace");
    // Still usable afterwards.
    SOAPResponse again;
    EXPECT_TRUE(SOAPRegistry::exe(kPeer, SOAPRequest(request("Silent", kNS)), again));
}

TEST(SOAPRegistry, KeysAreListedOnceInByteOrder) {
    RegisterClass b(kNS + "#KeysB", &echoHandler);
    RegisterClass a(kNS + "#KeysA", &echoHandler);
    RegisterClass again(kNS + "#KeysB", &otherHandler);
    // Keys come back sorted with std::string ordering, and a key registered twice is listed once.
    const std::vector<std::string> keys = SOAPRegistry::keys();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), kNS + "#KeysA"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), kNS + "#KeysB"), 1);
    // A key differing only in case is a distinct key and was never registered.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), kNS + "#keysa"), 0);
}

TEST(SOAPRequest, GoldenAnswerIsWrittenAndReadBack) {
    SOAPBody body;
    body.setMethod("GetJobInfoResponse", kNS);
    const SOAPStruct answer = goldenAnswer();
    body.setStruct("Answer", answer);
    const std::string text = body.toString();
    EXPECT_EQ(text, readFile(dataFile("golden_answer.xml")));
    EXPECT_EQ(xmllintErrors(text), "");
    SOAPRequest back(text);
    expectSameStruct(back.getSOAPBody().getStruct("Answer"), answer, "Answer");
    // 0.5 is exactly representable, so the float can be compared exactly here.
    EXPECT_EQ(back.getSOAPBody().getStruct("Answer").getFloat("Progress"), 0.5f);
}

// Random nested values written as an answer and read back as a call come back equal.
TEST(SOAPRequest, RandomValuesRoundTrip) {
    // The texts include the empty string, whitespace only, CR LF and tab, 2-byte and 4-byte UTF-8,
    // and "]]>", the sequence that ends a CDATA section.
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "a & b < c > \"d\"",
                                            "line\r\nbreak\ttab",
                                            "\xC3\xA9t\xC3\xA9",
                                            "  ",
                                            "\xF0\x9F\x98\x80",
                                            "]]>"};
    // A fixed seed makes every run draw the same 40 structs, so a failure can be reproduced.
    KelSOAPTest::RandomValues values(20261214, texts);
    for (int round = 0; round < 40; ++round) {
        const SOAPStruct value = values.makeStruct(3);
        SOAPBody body;
        body.setMethod("RandomResponse", kNS);
        body.setStruct("Answer", value);
        // Written as an answer and parsed back as if it were a request.
        SOAPRequest back(body.toString());
        expectSameStruct(back.getSOAPBody().getStruct("Answer"), value,
                         "round " + std::to_string(round));
    }
}

TEST(SOAPRequest, PerlSoapLiteReadsTheAnswer) {
    SOAPBody body;
    body.setMethod("GetJobInfoResponse", kNS);
    body.setStruct("Answer", goldenAnswer());
    std::string path = (std::filesystem::temp_directory_path() / "kelsoap-answer-XXXXXX").string();
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    const std::string text = body.toString();
    FILE* file = fdopen(fd, "wb");
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    int status = 0;
    // The Perl script reads the written answer from the temporary file and prints its values in a
    // fixed layout for the comparison below.
    const std::string read =
        runCommand("perl " + dataFile("soaplite_answer.pl") + " " + path + " 2>&1", status);
    std::remove(path.c_str());
    ASSERT_EQ(status, 0) << read;
    EXPECT_EQ(read,
              "MessageType=JobInfoAnswer\n"
              "Name=Job <1> & \"co\"\n"
              "OnHold=1 Done=0 Priority=-3\n"
              "Ratio=3.14159 Progress=0.5\n"
              "Thumb=00ff10\n"
              "Owner=anna Pages=12\n"
              "Jobs=4 JobID=42 Progress=99.5 Item1=x Item2=7 Nested=a\n");
}

TEST(SOAPRequest, HostileTextsGiveWellFormedAnswers) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // Markup characters, tab, CR and LF survive unchanged. ESC, NUL and BEL, which XML 1.0 cannot
    // carry, each become U+FFFD, whose UTF-8 bytes are in fffd. Each invalid Latin-1 byte becomes
    // one U+FFFD, and the 3-byte sequence cut after 2 bytes gives one U+FFFD per byte. The
    // explicit length 15 keeps the NUL and the BEL that follows it.
    const Case cases[] = {
        {"a & b < c > d \" e ]]> f \r g", "a & b < c > d \" e ]]> f \r g"},
        {"tab\there\nline", "tab\there\nline"},
        {std::string("esc\x1B nul\0 bell\x07", 15), "esc" + fffd + " nul" + fffd + " bell" + fffd},
        {"latin1 \xE9t\xE9", "latin1 " + fffd + "t" + fffd},
        {"cut \xE2\x82", "cut " + fffd + fffd},
    };
    SOAPStruct answer;
    SOAPArray list;
    // Each case is stored both as a struct member and as an array element, so both write paths are
    // covered.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        answer.setString("S" + std::to_string(i), cases[i].in);
        list.insertString(cases[i].in);
    }
    answer.setArray("List", list);
    SOAPBody body;
    body.setMethod("GetJobLogResponse", kNS);
    body.setStruct("Answer", answer);
    const std::string text = body.toString();
    EXPECT_EQ(xmllintErrors(text), "") << text;
    SOAPRequest back(text);
    const SOAPStruct& read = back.getSOAPBody().getStruct("Answer");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(read.getString("S" + std::to_string(i)), cases[i].out) << i;
        EXPECT_EQ(read.getArray("List").getString(static_cast<SOAPArray::Position>(i)),
                  cases[i].out)
            << i;
    }

    // Attributes of a method element are copied into the text and survive as well.
    SOAPRequest withAttribute(
        "<E:Envelope xmlns:E=\"e\"><E:Body><m:Do xmlns:m=\"" + kNS +
        "\" note=\"&quot;a&amp;b&quot;&lt;&gt;&#9;&#13;&#10;\"/></E:Body></E:Envelope>");
    const std::string echoed = withAttribute.getSOAPBody().toString();
    EXPECT_EQ(xmllintErrors(echoed), "") << echoed;
    std::unique_ptr<Xml::Element> root = KelSOAPTest::parse(echoed);
    // The root's first child is the Body, and its first child is the method element.
    const Xml::Element* method = root->getElement(std::size_t{0})->getElement(std::size_t{0});
    EXPECT_EQ(method->getAttribute("note")->getValue(), "\"a&b\"<>\t\r\n");
}

TEST(SOAPRequest, HandWrittenEnvelopeIsDispatched) {
    SOAPRegistry::reg(kNS + "#GetJobList", &echoHandler);
    SOAPRequest r(readFile(dataFile("handwritten_request.xml")));
    const SOAPBody& body = r.getSOAPBody();
    EXPECT_EQ(body.getString("Note"), "a <raw> & \"quoted\" text\xE2\x82\xAC");
    // Whitespace-only text is kept as is, not trimmed.
    EXPECT_EQ(body.getString("Blank"), "   ");
    const SOAPStruct& filter = body.getStruct("JobFilter");
    EXPECT_EQ(filter.getInt("MaxJobs"), 100);
    EXPECT_EQ(filter.getArray("JobIDs").getNumberOfElements(), 2u);
    EXPECT_EQ(filter.getArray("JobIDs").getString(1), "43");
    SOAPResponse response;
    gSeen = Seen();
    ASSERT_TRUE(SOAPRegistry::exe(kPeer, r, response));
    EXPECT_EQ(gSeen.clientID, "0c6f0d2e-7b7a-4c1e-9d1b-2f51d3a1c0aa");
}

TEST(SOAPRequest, PerlSoapLiteRequestIsDispatched) {
    int status = 0;
    const std::string text =
        runCommand("perl " + dataFile("soaplite_request.pl") + " 2>&1", status);
    ASSERT_EQ(status, 0) << text;
    SOAPRegistry::reg(kNS + "#CreateClientContext", &echoHandler);
    SOAPRequest r(text);
    const SOAPBody& body = r.getSOAPBody();
    EXPECT_EQ(body.getString("Application"), "perl-test <1>");
    // Leading zeros prove the value stayed a string and was not read as a number.
    EXPECT_EQ(body.getString("ClientVersion"), "0042");
    EXPECT_EQ(body.getDouble("Ratio"), 0.25);
    const SOAPStruct& filter = body.getStruct("JobFilter");
    EXPECT_EQ(filter.getInt("MaxJobs"), 25);
    EXPECT_TRUE(filter.getBoolean("OnlyActive"));
    ASSERT_EQ(filter.getArray("JobOwners").getNumberOfElements(), 2u);
    EXPECT_EQ(filter.getArray("JobOwners").getString(1), "ben & co");
    SOAPResponse response;
    gSeen = Seen();
    ASSERT_TRUE(SOAPRegistry::exe(kPeer, r, response));
    EXPECT_EQ(gSeen.calls, 1);
    std::string method;
    std::string nameSpace;
    response.getSOAPBody()->getMethod(method, nameSpace);
    EXPECT_EQ(method, "CreateClientContextResponse");
}

TEST(SOAPResponse, FinalizeWritesBodyOrFault) {
    SOAPResponse response;
    // Before finalize the body size is -1 and toTcp returns -1, even with a null socket.
    EXPECT_EQ(response.getBodySize(), -1);
    EXPECT_EQ(response.toTcp(nullptr), -1);
    EXPECT_NE(response.getSOAPBody(), nullptr);
    // finalize needs a method on the body and throws the method error without one.
    EXPECT_EQ(messageOf([&] { response.finalize(); }), "Cannot get the method");

    SOAPResponse ok;
    ok.getSOAPBody()->setMethod("DoResponse", kNS);
    ok.getSOAPBody()->setInt("N", 1);
    ok.finalize();
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"><SOAP-ENV:Body>"
        "<m:DoResponse xmlns:m=\"" +
        kNS +
        "\"><N xsi:type=\"xsd:int\">1</N></m:DoResponse></SOAP-ENV:Body>"
        "</SOAP-ENV:Envelope>";
    // The body size is the length of the whole envelope text, declaration included.
    EXPECT_EQ(ok.getBodySize(), static_cast<int>(expected.size()));

    // What goes over the socket is exactly that text.
    std::unique_ptr<KelNet::TCPSocket> a(KelNet::TCPSocket::CreateSocket());
    std::unique_ptr<KelNet::TCPSocket> b(KelNet::TCPSocket::CreateSocket());
    // Connects the two sockets to each other, so whatever a sends can be read from b.
    a->ConnectPair(*b);
    EXPECT_EQ(ok.toTcp(a.get()), static_cast<int>(expected.size()));
    std::string received(expected.size(), '\0');
    EXPECT_EQ(b->ReceiveAll(received.data(), received.size(), 2000, false), expected.size());
    EXPECT_EQ(received, expected);

    SOAPResponse fault;
    // An empty fault text gives faultcode SOAP-ENV:Client and an empty faultstring.
    fault.setFault("");
    fault.finalize();
    std::string faultText(static_cast<std::size_t>(fault.getBodySize()), '\0');
    EXPECT_EQ(fault.toTcp(a.get()), fault.getBodySize());
    b->ReceiveAll(faultText.data(), faultText.size(), 2000, false);
    EXPECT_NE(
        faultText.find(
            "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode xsi:type=\"xsd:string\">SOAP-ENV:Client"
            "</faultcode><faultstring xsi:type=\"xsd:string\"/></SOAP-ENV:Fault></SOAP-ENV:Body>"),
        std::string::npos)
        << faultText;
    // Reading the fault back throws with the empty faultstring as its text.
    EXPECT_EQ(messageOf([&] { SOAPRequest r(faultText); }), "");  // an empty faultstring

    // A second finalize appends another body and writes again after the first text.
    const int first = ok.getBodySize();
    ok.finalize();
    // A second finalize appends a new body to the first, so the size grows past twice the first.
    EXPECT_GT(ok.getBodySize(), 2 * first);

    SOAPResponse copy(ok);
    // A copied response starts with body size 0 and no method.
    EXPECT_EQ(copy.getBodySize(), 0);
    EXPECT_EQ(messageOf([&] {
                  std::string m, n;
                  copy.getSOAPBody()->getMethod(m, n);
              }),
              "Cannot get the method");
    SOAPResponse assigned;
    // Assignment, unlike copying, takes over the body size.
    assigned = ok;
    EXPECT_EQ(assigned.getBodySize(), ok.getBodySize());
}

TEST(XmlBufferStreams, GrowthAndPositions) {
    XmlToBufferStream out;
    EXPECT_EQ(out.getSize(), 0);
    // The write buffer starts at 5 MiB, 5242880 bytes.
    EXPECT_EQ(out.getBuffer().size(), 5242880u);
    for (int i = 0; i < 10; ++i) out.putChar(static_cast<char>('a' + i));
    out.setPosition(0);
    out.putChar('X');
    out.putChar('Y');
    out.putChar('Z');
    // Writing back at position 0 overwrites the data, and the size stays at the farthest byte
    // written.
    EXPECT_EQ(out.getSize(), 10);
    EXPECT_EQ(std::string(out.getBuffer().data(), 10), "XYZdefghij");
    out.setPosition(-5);  // refused: the position stays
    EXPECT_EQ(out.getPosition(), 3);
    // Writing at 20000000 needs 20000001 bytes, and the capacity becomes 20971520, four times the
    // start. In both growths seen here the capacity is 5 MiB times a power of two.
    out.setPosition(20000000);
    out.putChar('!');
    EXPECT_EQ(out.getSize(), 20000001);
    EXPECT_EQ(out.getBuffer().size(), 5242880u * 4);

    XmlToBufferStream big;
    const std::string block(5242881, 'q');
    big.putChars(block.data(), block.size());
    EXPECT_EQ(big.getSize(), 5242881);
    // One byte past 5 MiB grows the buffer to 10 MiB.
    EXPECT_EQ(big.getBuffer().size(), 10485760u);

    const std::string empty;
    XmlFromBufferStream none(empty);
    char c = 'k';
    // An empty source is at eof at once, and a failed getChar leaves its argument unchanged.
    EXPECT_TRUE(none.eof());
    EXPECT_FALSE(none.getChar(c));
    EXPECT_EQ(c, 'k');
    const std::string three = "abc";
    XmlFromBufferStream in(three);
    std::string read;
    while (in.getChar(c)) read += c;
    EXPECT_EQ(read, "abc");
    EXPECT_TRUE(in.eof());
    // setPosition rewinds the reader even after eof.
    in.setPosition(1);
    EXPECT_TRUE(in.getChar(c));
    EXPECT_EQ(c, 'b');
    // A negative position puts the reader at eof, whereas the writer above refuses it.
    in.setPosition(-1);
    EXPECT_TRUE(in.eof());
}

TEST(XmlBufferStreams, BlockReadsTakeWhatIsLeft) {
    const std::string text = "abcde";
    XmlFromBufferStream in(text);
    char block[8] = {};
    // read copies at most the count asked and moves the position by what it copied.
    EXPECT_EQ(in.read(block, 2), 2u);
    EXPECT_EQ(std::string(block, 2), "ab");
    EXPECT_EQ(in.getPosition(), 2);
    char c = 0;
    EXPECT_TRUE(in.getChar(c));
    EXPECT_EQ(c, 'c');
    // Asking for 8 bytes with 2 left copies only those 2.
    EXPECT_EQ(in.read(block, sizeof block), 2u);
    EXPECT_EQ(std::string(block, 2), "de");
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.read(block, sizeof block), 0u);
    in.setPosition(-1);
    // At eof, and after a negative position, read copies nothing.
    EXPECT_EQ(in.read(block, sizeof block), 0u);
    in.setPosition(4);
    // From position 4 only the last byte is left.
    EXPECT_EQ(in.read(block, sizeof block), 1u);
    EXPECT_EQ(block[0], 'e');
}
