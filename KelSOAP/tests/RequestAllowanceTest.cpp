// What reading a received call builds is bounded by its size: degenerate shapes are refused
// with the limit named, the shapes real clients send are read, whatever the body's prefix.
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestExceptions.h"

using namespace KelSOAP;
using KelSOAPTest::messageOf;

namespace {

// Large enough that four times it passes the allowance's floor.
constexpr std::size_t kSize = 9 * 1024 * 1024;

// The envelope binds both prefixes to the SOAP envelope namespace, so each shape is read once with
// each spelling of Body.
const char* const kPrefixes[] = {"SOAP-ENV", "soap"};

// rootAttributes goes inside the Envelope start tag and so must begin with a space; members go
// inside the m:SubmitJob call element.
std::string envelope(const std::string& prefix, const std::string& rootAttributes,
                     const std::string& members) {
    std::string text =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:m=\"urn:limits\"";
    text += rootAttributes;
    text += "><";
    text += prefix;
    text += ":Body><m:SubmitJob>";
    text += members;
    text += "</m:SubmitJob></";
    text += prefix;
    text += ":Body></SOAP-ENV:Envelope>";
    return text;
}

// Repeats the piece (numbered by its index where it holds "#") until the text has kSize bytes.
std::string repeated(const std::string& open, const std::string& piece, const std::string& close) {
    std::string text = open;
    const std::size_t mark = piece.find('#');
    // Appends until the size reaches kSize, so the text can overrun by up to one piece before
    // close is added. A piece like "<m#/>" becomes "<m0/>", "<m1/>", and so on, each name
    // distinct.
    for (std::size_t i = 0; text.size() < kSize; ++i) {
        if (mark == std::string::npos) {
            text += piece;
        } else {
            text.append(piece, 0, mark);
            text += std::to_string(i);
            text.append(piece, mark + 1, std::string::npos);
        }
    }
    text += close;
    return text;
}

// One level is 248 dictionaries nested under distinct names n0 to n247, closed in reverse order;
// levels are repeated side by side to fill kSize.
std::string nestedStructs() {
    std::string level;
    for (int i = 0; i < 248; ++i)
        level += "<n" + std::to_string(i) + " xsi:type=\"SOAP-ENC:Dictionary\">";
    for (int i = 247; i >= 0; --i) level += "</n" + std::to_string(i) + ">";
    return repeated("", level, "");
}

// Each level has the same depth as in nestedStructs, 248 arrays, but all the inner ones are named
// item; this shape is expected to be read.
std::string nestedArrays() {
    std::string level = "<P xsi:type=\"SOAP-ENC:Array\">";
    for (int i = 0; i < 247; ++i) level += "<item xsi:type=\"SOAP-ENC:Array\">";
    for (int i = 0; i < 247; ++i) level += "</item>";
    level += "</P>";
    return repeated("", level, "");
}

// Parameter rows as a client writes them: arrays of two-cell rows of typed strings.
std::string parameterRows() {
    // Each cell is a dictionary of three short strings, and each row declares two cells, as its
    // arrayType "[2]" states.
    const std::string cell =
        "<item xsi:type=\"SOAP-ENC:Dictionary\"><ParameterID "
        "xsi:type=\"xsd:string\">c</ParameterID>"
        "<ParameterType xsi:type=\"xsd:string\">SimpleEdit</ParameterType>"
        "<ParameterValue xsi:type=\"xsd:string\">r</ParameterValue></item>";
    const std::string row =
        "<item xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[2]\">" + cell + cell +
        "</item>";
    return repeated(
        "<ClientID xsi:type=\"xsd:string\">id</ClientID><Rows xsi:type=\"SOAP-ENC:Array\">", row,
        "</Rows>");
}

std::string attributedItems() {
    // Each int item carries 40 attributes. Compare this with the refused shape, which is one
    // parameter with numbered attributes.
    std::string item = "<item xsi:type=\"xsd:int\"";
    for (int i = 0; i < 40; ++i) item += " a" + std::to_string(i) + "=\"v\"";
    item += ">1</item>";
    return repeated("<A xsi:type=\"SOAP-ENC:Array\">", item, "</A>");
}

// what labels the shape in the trace; text builds the whole envelope for a given Body prefix.
struct Shape {
    const char* what;
    std::function<std::string(const std::string& prefix)> text;
};

TEST(RequestAllowance, DegenerateShapesAreRefusedAtTheLimit) {
    const Shape refused[] = {
        {"empty items in one array",
         [](const std::string& p) {
             return envelope(p, "", repeated("<A xsi:type=\"SOAP-ENC:Array\">", "<item/>", "</A>"));
         }},
        {"empty parameters",
         [](const std::string& p) { return envelope(p, "", repeated("", "<p/>", "")); }},
        {"a struct of distinct empty members",
         [](const std::string& p) {
             return envelope(p, "",
                             repeated("<T xsi:type=\"SOAP-ENC:Dictionary\">", "<m#/>", "</T>"));
         }},
        {"one parameter of many attributes",
         [](const std::string& p) { return envelope(p, "", repeated("<P", " a#=\"\"", "/>")); }},
        {"namespace declarations on the envelope",
         [](const std::string& p) { return envelope(p, repeated("", " xmlns:n#=\"u\"", ""), ""); }},
        {"nested structs of distinct names",
         [](const std::string& p) { return envelope(p, "", nestedStructs()); }},
    };
    for (const char* prefix : kPrefixes) {
        for (const Shape& shape : refused) {
            SCOPED_TRACE(std::string(shape.what) + ", " + prefix + ":Body");
            const std::string text = shape.text(prefix);
            // The limit is computed from the exact text size; at about 9 MiB that is four times
            // the size, which is above the 32 MiB floor.
            const std::string limit = std::to_string(SOAPRequest::ReadAllowanceFor(text.size()));
            // Errors only: the level the server program logs at by default.
            KelSys::DebugLogCapture log(KelSys::DebugLog::kLevelError);
            // The error text must name the computed limit. Exactly one line must also reach an
            // error-only log, naming both the limit and the request's size.
            const std::string error = messageOf([&] { SOAPRequest request(text); });
            EXPECT_NE(error.find("more memory than the " + limit + " bytes allowed"),
                      std::string::npos)
                << error;
            EXPECT_EQ(log.Count(), 1u);
            EXPECT_TRUE(log.Contains(limit + " bytes allowed"));
            EXPECT_TRUE(
                log.Contains("Request of " + std::to_string(text.size()) + " bytes refused"));
        }
    }
}

TEST(RequestAllowance, RealShapesOfTheSameSizeAreRead) {
    const std::pair<const char*, std::function<std::string()>> accepted[] = {
        {"parameter rows", parameterRows},
        {"one long string",
         [] { return "<S xsi:type=\"xsd:string\">" + std::string(kSize, 's') + "</S>"; }},
        {"nested arrays", nestedArrays},
        {"items of many attributes", attributedItems},
    };
    for (const char* prefix : kPrefixes) {
        for (const auto& [what, members] : accepted) {
            SCOPED_TRACE(std::string(what) + ", " + prefix + ":Body");
            const std::string text = envelope(prefix, "", members());
            // Guards that each accepted shape really reached kSize, so its being read is not due
            // to a smaller text.
            ASSERT_GE(text.size(), kSize);
            // A warning-level capture that records no lines shows that reading these shapes raised
            // neither warnings nor errors.
            KelSys::DebugLogCapture log(KelSys::DebugLog::kLevelWarning);
            EXPECT_NO_THROW(SOAPRequest request(text));
            EXPECT_EQ(log.Count(), 0u);
        }
    }
}

TEST(RequestAllowance, ShortRequestsGetTheFloor) {
    // 0 and 1000 bytes (4000 by the per-byte rule) both get the floor, while 100 MiB gets 4 × 100
    // MiB = 400 MiB; 4 × 8 MiB equals the floor.
    EXPECT_EQ(SOAPRequest::ReadAllowanceFor(0), SOAPRequest::kReadAllowanceFloor);
    EXPECT_EQ(SOAPRequest::ReadAllowanceFor(1000), SOAPRequest::kReadAllowanceFloor);
    const std::size_t large = 100 * 1024 * 1024;
    EXPECT_EQ(SOAPRequest::ReadAllowanceFor(large), SOAPRequest::kReadAllowancePerByte * large);
}

}  // namespace
