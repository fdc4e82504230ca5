/*
 * Tests SOAPBody read from a parsed envelope tree or built by its constructors. Reading finds the
 * Body and the method with its namespace. Setters write only to the tree, while getters answer
 * from a parameter struct that is made on read or by initBodyStruct. The tests also cover the
 * written text, the log summary, copying and assignment, and setMethod. Helpers parse the test
 * text into a tree and turn each exception into a string that can be compared.
 */
#include <KelSOAP/SOAPBody.h>
#include <KelSOAP/SOAPExceptions.h>

#include <gtest/gtest.h>

#include <functional>

#include "TestXml.h"

using namespace KelSOAP;
using KelSOAPTest::parse;
using KelSOAPTest::write;

namespace {

// Namespace given to directly built bodies. getMethod reports it with the body's URI appended.
const std::string kNS = "http://vessa.invalid/soap/VessaServer";
// The envelope start tag exactly as toString and writeToXml write it, compared verbatim.
const std::string kEnvelopeOpen =
    "<SOAP-ENV:Envelope SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\">";

// A SOAPGenericEx gives its message, because its catch is tried first. Any other SOAPException
// gives its class name. Finishing gives "<no exception>", so an empty message is not mistaken for
// success.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exceptions::SOAPGenericEx& e) {
        return e.getMessage();
    } catch (const Exceptions::SOAPException& e) {
        return e.getClassName();
    }
    return "<no exception>";
}

SOAPBody readBody(const std::string& envelope) {
    SOAPBody body;
    body.readFromXml(parse(envelope));
    return body;
}

// Binds SOAP-ENV to "e". rootExtra is pasted into the root tag, for example "
// xmlns:x=\"urn:root\"", to declare prefixes there.
std::string envelopeWith(const std::string& bodyContent, const std::string& rootExtra = "") {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"e\"" + rootExtra + ">" + bodyContent +
           "</SOAP-ENV:Envelope>";
}

}  // namespace

TEST(SOAPBody, FindsBodyMethodAndNamespace) {
    struct Case {
        const char* name;
        std::string envelope;
        // A non-empty error makes the case expect that message instead of a method and namespace.
        std::string method;  // "" when an exception is expected
        std::string nameSpace;
        std::string error;
    };
    // A method's namespace must come from a prefix declared on the method or on the root; a
    // default namespace does not count. An exact SOAP-ENV:Body is preferred over an earlier body
    // matched by local name, and text before the method is passed over. A fault raises its
    // faultstring, or "SOAP Exception" when it has none.
    const Case cases[] = {
        {"method declares its prefix",
         envelopeWith("<SOAP-ENV:Body><m:Do xmlns:m=\"urn:a\"/></SOAP-ENV:Body>"), "Do", "urn:a",
         ""},
        {"prefix declared on the root",
         envelopeWith("<SOAP-ENV:Body><x:Do/></SOAP-ENV:Body>", " xmlns:x=\"urn:root\""), "Do",
         "urn:root", ""},
        {"other body prefix by local name",
         envelopeWith("<Header/><soap:Body xmlns:soap=\"s\"><m:Do xmlns:m=\"urn:b\"/></soap:Body>"),
         "Do", "urn:b", ""},
        {"SOAP-ENV:Body wins over an earlier local-name match",
         envelopeWith(
             "<a:Body><m:Wrong xmlns:m=\"w\"/></a:Body><SOAP-ENV:Body>text<m:Right xmlns:m=\"r\"/>"
             "</SOAP-ENV:Body>"),
         "Right", "r", ""},
        {"default namespace only",
         envelopeWith("<SOAP-ENV:Body><Do xmlns=\"urn:d\"/></SOAP-ENV:Body>"), "", "",
         "Method has no namespace"},
        {"undeclared prefix", envelopeWith("<SOAP-ENV:Body><q:Do/></SOAP-ENV:Body>"), "", "",
         "Method has no namespace"},
        {"no body", envelopeWith("<Other/>"), "", "", "Cannot read SOAP-ENV:Body"},
        {"empty body", envelopeWith("<SOAP-ENV:Body>  </SOAP-ENV:Body>"), "", "",
         "Cannot get the method"},
        {"fault with text",
         envelopeWith("<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>c</faultcode><faultstring>Bad "
                      "thing</faultstring>"
                      "</SOAP-ENV:Fault></SOAP-ENV:Body>"),
         "", "", "Bad thing"},
        {"fault without text", envelopeWith("<SOAP-ENV:Body><SOAP-ENV:Fault/></SOAP-ENV:Body>"), "",
         "", "SOAP Exception"},
    };
    for (const Case& c : cases) {
        std::string method;
        std::string nameSpace;
        const std::string error = messageOf([&] {
            SOAPBody body = readBody(c.envelope);
            body.getMethod(method, nameSpace);
        });
        // When an error is expected, the method and namespace are not checked, since the call
        // threw before filling them.
        if (c.error.empty()) {
            EXPECT_EQ(error, "<no exception>") << c.name;
            EXPECT_EQ(method, c.method) << c.name;
            EXPECT_EQ(nameSpace, c.nameSpace) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

// The second read throws on the fault and leaves the first read's method and parameter p in place.
TEST(SOAPBody, FailedReadKeepsOldMethodAndParameters) {
    SOAPBody body =
        readBody(envelopeWith("<SOAP-ENV:Body><m:A xmlns:m=\"n\"><p>1</p></m:A></SOAP-ENV:Body>"));
    EXPECT_EQ(messageOf([&] {
                  body.readFromXml(
                      parse(envelopeWith("<SOAP-ENV:Body><SOAP-ENV:Fault/></SOAP-ENV:Body>")));
              }),
              "SOAP Exception");
    std::string method;
    std::string nameSpace;
    body.getMethod(method, nameSpace);
    EXPECT_EQ(method, "A");
    EXPECT_EQ(body.getString("p"), "1");
}

TEST(SOAPBody, ParametersAreASnapshot) {
    SOAPBody body = readBody(envelopeWith(
        "<SOAP-ENV:Body><m:Call xmlns:m=\"n\"><ClientID xsi:type=\"xsd:string\">abc</ClientID>"
        "<Count "
        "xsi:type=\"xsd:int\">3</Count><m:Prefixed>x</m:Prefixed></m:Call></SOAP-ENV:Body>"));
    EXPECT_EQ(body.getString("ClientID"), "abc");
    EXPECT_EQ(body.getInt("Count"), 3);
    // Getters look a parameter up by both name and kind, so the int Count is not found as a
    // string.
    EXPECT_EQ(messageOf([&] { body.getString("Count"); }), "Cannot find Count");
    // A prefixed member keeps its prefix in its name, so the bare local name is not present.
    EXPECT_EQ(body.getString("m:Prefixed"), "x");
    EXPECT_FALSE(body.isParameterPresent("Prefixed"));

    // The new parameter reaches the tree, and so isParameterPresent, at once, but not the getters.
    // Overwriting ClientID likewise leaves the old "abc" until initBodyStruct rebuilds the struct.
    body.setString("New", "value");
    EXPECT_TRUE(body.isParameterPresent("New"));
    EXPECT_EQ(messageOf([&] { body.getString("New"); }), "Cannot find New");
    body.setString("ClientID", "changed");
    EXPECT_EQ(body.getString("ClientID"), "abc");
    body.initBodyStruct();
    EXPECT_EQ(body.getString("New"), "value");
    EXPECT_EQ(body.getString("ClientID"), "changed");

    // Without a method, each entry point fails with its own message: getters as not prepared,
    // setters and presence as having no method, and writers and the summary as unable to get the
    // method.
    SOAPBody fresh;
    EXPECT_EQ(messageOf([&] { fresh.getInt("x"); }), "not prepared for reading");
    EXPECT_EQ(messageOf([&] { fresh.setInt("x", 1); }), "there is no method in the SOAP body");
    EXPECT_EQ(messageOf([&] { fresh.isParameterPresent("x"); }),
              "there is no method in the SOAP body");
    EXPECT_EQ(messageOf([&] { fresh.initBodyStruct(); }), "Cannot get the method");
    EXPECT_EQ(messageOf([&] { fresh.toString(); }), "Cannot get the method");
    EXPECT_EQ(messageOf([&] { [[maybe_unused]] const std::string summary = fresh; }),
              "Cannot get the method");
    Xml::Element envelope("SOAP-ENV:Envelope");
    EXPECT_EQ(messageOf([&] { fresh.writeToXml(envelope); }), "Cannot get the method");
    // writeToXml throws only after adding an empty Body to the envelope.
    EXPECT_EQ(write(envelope), "<SOAP-ENV:Envelope><SOAP-ENV:Body/></SOAP-ENV:Envelope>");
}

// Setting A twice leaves one A holding 2. The boolean is written as 1, base64 text ends in "&#13;"
// and a newline, and a one-item array is typed ur-type[1]. The method is written without a prefix
// next to its xmlns:m declaration.
TEST(SOAPBody, SetParameterRewritesTheSameElement) {
    SOAPBody body(kNS, "", "GetJobList");
    body.setInt("A", 1);
    body.setInt("A", 2);
    body.setBoolean("B", true);
    body.setDouble("D", 0.5);
    body.setFloat("F", 1.5f);
    body.setUni16String("U", u"\u00FC");
    body.setBase64("Bytes", SOAPBase64(std::vector<unsigned char>{'M'}));
    SOAPArray list;
    list.insertString("x");
    body.setArray("L", list);
    SOAPStruct s;
    s.setString("k", "v");
    body.setStruct("S", s);
    EXPECT_EQ(
        body.toString(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kEnvelopeOpen +
            "<SOAP-ENV:Body><GetJobList xmlns:m=\"" + kNS +
            "\"><A xsi:type=\"xsd:int\">2</A><B xsi:type=\"xsd:boolean\">1</B>"
            "<D xsi:type=\"xsd:double\">0.5</D><F xsi:type=\"xsd:float\">1.5</F>"
            "<U xsi:type=\"xsd:string\">\xC3\xBC</U><Bytes "
            "xsi:type=\"SOAP-ENC:base64\">TQ==&#13;\n</Bytes>"
            "<L xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[1]\"><item "
            "xsi:type=\"xsd:string\">"
            "x</item></L><S xsi:type=\"SOAP-ENC:Dictionary\"><k xsi:type=\"xsd:string\">v</k></S>"
            "</GetJobList></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// On writing, the method loses its prefix and its loose text but keeps its namespace declaration
// and other attributes.
TEST(SOAPBody, ToStringDropsTextAndPrefixKeepsDeclarations) {
    SOAPBody body =
        readBody(envelopeWith("<SOAP-ENV:Body><q:Do xmlns:q=\"urn:q\" extra=\"1\">loose text<A "
                              "xsi:type=\"xsd:int\">5</A></q:Do>"
                              "</SOAP-ENV:Body>"));
    EXPECT_EQ(body.toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kEnvelopeOpen +
                  "<SOAP-ENV:Body><Do xmlns:q=\"urn:q\" extra=\"1\"><A xsi:type=\"xsd:int\">5</A>"
                  "</Do></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// The summary is the method name and then name:value pairs. 3.14159265 is shortened to 3.14159,
// untyped members and arrays show as "...", and authcredentials is left out with its value.
TEST(SOAPBody, SummaryForLogs) {
    SOAPBody body =
        readBody(envelopeWith("<SOAP-ENV:Body><m:N xmlns:m=\"n\"><A "
                              "xsi:type=\"xsd:string\">t</A><B xsi:type=\"xsd:int\">5</B>"
                              "<authcredentials xsi:type=\"xsd:string\">secret</authcredentials><C "
                              "xsi:type=\"xsd:boolean\">true</C>"
                              "<D xsi:type=\"xsd:double\">3.14159265</D><E>untyped</E><F "
                              "xsi:type=\"SOAP-ENC:Array\"/></m:N>"
                              "</SOAP-ENV:Body>"));
    const std::string summary = body;
    EXPECT_EQ(summary, "N<A:t, B:5, C:1, D:3.14159, E:..., F:...>");
    EXPECT_EQ(summary.find("secret"), std::string::npos);

    SOAPBody hiddenFirst = readBody(
        envelopeWith("<SOAP-ENV:Body><m:N xmlns:m=\"n\"><authcredentials>x</authcredentials><A "
                     "xsi:type=\"xsd:int\">1</A>"
                     "</m:N></SOAP-ENV:Body>"));
    // When the left-out parameter or loose text comes first, the summary still holds the separator
    // for an empty first entry, giving "N<, A:1>".
    EXPECT_EQ(static_cast<std::string>(hiddenFirst), "N<, A:1>");
    SOAPBody textFirst = readBody(envelopeWith(
        "<SOAP-ENV:Body><m:N xmlns:m=\"n\">t<A xsi:type=\"xsd:int\">1</A></m:N></SOAP-ENV:Body>"));
    EXPECT_EQ(static_cast<std::string>(textFirst), "N<, A:1>");
}

TEST(SOAPBody, CopyAndAssignment) {
    SOAPBody original(kNS, "/path", "Act");
    original.setString("P", "v");
    original.setUserName("user");
    original.setPassword("pw");
    original.initBodyStruct();

    // Copying keeps the URI, action and parameters but not the user name or password.
    SOAPBody copy(original);
    EXPECT_EQ(copy.getURI(), "/path");
    EXPECT_EQ(copy.getAction(), "Act");
    EXPECT_EQ(copy.getUserName(), "");
    EXPECT_EQ(copy.getPassword(), "");
    EXPECT_EQ(copy.getString("P"), "v");
    EXPECT_FALSE(copy.isFaulty());

    SOAPBody target(kNS, "/mine", "Mine");
    target.setUserName("me");
    // Assignment takes the method and parameters but keeps the target's own URI, action and user
    // name. The method's namespace stays kNS plus "/path" from the original.
    target = original;
    EXPECT_EQ(target.getURI(), "/mine");
    EXPECT_EQ(target.getAction(), "Mine");
    EXPECT_EQ(target.getUserName(), "me");
    EXPECT_EQ(target.getString("P"), "v");
    std::string method;
    std::string nameSpace;
    target.getMethod(method, nameSpace);
    EXPECT_EQ(method, "Act");
    EXPECT_EQ(nameSpace, kNS + "/path");
    // The target holds its own copy, so later changes to the original do not reach the target's
    // text.
    original.setString("P", "changed");
    EXPECT_EQ(target.toString().find("changed"), std::string::npos);
    SOAPBody& alias = target;
    // Self-assignment through a reference leaves the parameters intact.
    target = alias;
    EXPECT_EQ(target.getString("P"), "v");
}

TEST(SOAPBody, SetMethodStartsAnEmptyMethod) {
    SOAPBody body(kNS, "", "Old");
    body.setString("gone", "x");
    body.initBodyStruct();
    // The new method replaces the old one as an empty element, so "gone" is no longer present, yet
    // the rebuilt parameter struct still answers for it.
    body.setMethod("NewResponse", "urn:new");
    std::string method;
    std::string nameSpace;
    body.getMethod(method, nameSpace);
    EXPECT_EQ(method, "NewResponse");
    EXPECT_EQ(nameSpace, "urn:new");
    EXPECT_FALSE(body.isParameterPresent("gone"));
    EXPECT_EQ(body.getString("gone"), "x");  // the parameter struct stays
    Xml::Element envelope("SOAP-ENV:Envelope");
    SOAPEnvelope(envelope);
    body.writeToXml(envelope);
    // The written method keeps its m prefix with the new namespace, unlike toString, which drops
    // the prefix.
    EXPECT_EQ(write(envelope), kEnvelopeOpen +
                                   "<SOAP-ENV:Body><m:NewResponse xmlns:m=\"urn:new\"/>"
                                   "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}
