/*
 * Unit tests for MaskSOAPTextForLog, which turns SOAP text into the form written to the debug log.
 * ClientID values must be cut to their first eight characters followed by dots. A ParameterValue
 * must become asterisks when its item's ParameterType is Password, whichever of the two comes
 * first. Text longer than kMaxLoggedSOAPText is cut without showing values whose type lies past
 * the cut, and malformed input is copied without throwing.
 */
#include <KelSOAP_Server/SOAPLogText.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using KelSOAP::MaskSOAPTextForLog;

const std::string kClientID = "0c6f3a2e-1111-4222-8333-444455556666";

// Builds one Dictionary item. typeFirst puts ParameterType before or after ParameterValue, so
// masking cannot depend on seeing the type first.
std::string Parameter(const std::string& type, const std::string& value, bool typeFirst) {
    const std::string typeText =
        "<ParameterType xsi:type=\"xsd:string\">" + type + "</ParameterType>";
    const std::string valueText =
        "<ParameterValue xsi:type=\"xsd:string\">" + value + "</ParameterValue>";
    return "<item xsi:type=\"SOAP-ENC:Dictionary\"><ParameterID>p1</ParameterID>" +
           (typeFirst ? typeText + valueText : valueText + typeText) + "</item>";
}

TEST(SOAPLogTextTest, ClientIDsShowOnlyTheirFirstCharacters) {
    // Two ClientIDs, one typed inside a prefixed method element and one bare inside Changes, so
    // both forms must be masked.
    const std::string text = "<m:Check><ClientID xsi:type=\"xsd:string\">" + kClientID +
                             "</ClientID></m:Check><Changes><ClientID>" + kClientID +
                             "</ClientID></Changes>";
    const std::string masked = MaskSOAPTextForLog(text);
    EXPECT_EQ(masked.find(kClientID), std::string::npos);
    EXPECT_NE(masked.find(">0c6f3a2e...</ClientID>"), std::string::npos) << masked;
    // Tags around the masked values are kept as they are.
    EXPECT_NE(masked.find("<m:Check>"), std::string::npos);
}

TEST(SOAPLogTextTest, PasswordValuesAreHiddenOtherValuesKept) {
    for (const bool typeFirst : {true, false}) {
        const std::string text = "<Groups>" + Parameter("Password", "hunter2", typeFirst) +
                                 Parameter("SimpleEdit", "visible-value", typeFirst) + "</Groups>";
        const std::string masked = MaskSOAPTextForLog(text);
        EXPECT_EQ(masked.find("hunter2"), std::string::npos) << masked;
        EXPECT_NE(masked.find("visible-value"), std::string::npos) << masked;
        EXPECT_NE(masked.find("********"), std::string::npos);
    }
}

TEST(SOAPLogTextTest, ACutTextHidesValuesOfUnknownType) {
    // The parameter's type lies beyond the logged part.
    const std::string text = "<item><ParameterValue>hunter2</ParameterValue>" +
                             std::string(KelSOAP::kMaxLoggedSOAPText, ' ') +
                             "<ParameterType>Password</ParameterType></item>";
    const std::string masked = MaskSOAPTextForLog(text);
    EXPECT_EQ(masked.find("hunter2"), std::string::npos);
    // The output stays below the limit plus 16 characters, so the long text is cut rather than
    // logged whole.
    EXPECT_LT(masked.size(), KelSOAP::kMaxLoggedSOAPText + 16);

    const std::string cutID = "<ClientID>" + kClientID;
    // The total length is the limit plus 10, so a cut at the limit keeps the opening tag and 26 of
    // the ID's 36 characters but not its closing tag. Even the first nine characters must not
    // appear.
    const std::string cut =
        std::string(KelSOAP::kMaxLoggedSOAPText - cutID.size() + 10, ' ') + cutID;
    EXPECT_EQ(MaskSOAPTextForLog(cut).find("0c6f3a2e-"), std::string::npos);
}

TEST(SOAPLogTextTest, MalformedTextIsCopiedWithoutHarm) {
    // Unbalanced brackets, an unclosed tag, a ClientID tag inside an unclosed comment, and text
    // with no tags at all.
    for (const std::string& text : {std::string("<<<>>></x></y>"), std::string("<a"),
                                    std::string("<!-- <ClientID>"), std::string("plain")}) {
        EXPECT_NO_THROW(MaskSOAPTextForLog(text));
    }
    // Text without tags comes back unchanged.
    EXPECT_EQ(MaskSOAPTextForLog("plain text"), "plain text");
}

}  // namespace
