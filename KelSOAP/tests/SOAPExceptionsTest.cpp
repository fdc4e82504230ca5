/*
 * Pins the exact text of SOAP exceptions. Converted through a SOAPException reference, an
 * exception gives a header naming its class, file and line, followed by a newline, a tab and the
 * message. The derived SOAPGenericEx's own conversion gives the message alone. toString and
 * appendToString append to a string the caller owns, and a sliced copy keeps only the header.
 */
#include <KelSOAP/SOAPExceptions.h>

#include <gtest/gtest.h>

using namespace KelSOAP::Exceptions;

TEST(SOAPExceptions, TextsAreExact) {
    const SOAPGenericEx generic("KelSOAP/Private/Source/SOAPBody", 42, "Cannot get the method");
    // The same object converts differently through the base reference than through its own type.
    const SOAPException& base = generic;
    EXPECT_EQ(
        static_cast<std::string>(base),
        "-- Exception 'SOAPGenericEx' thrown in KelSOAP/Private/Source/SOAPBody at line 42\n\t"
        "Cannot get the method");
    EXPECT_EQ(static_cast<std::string>(generic), "Cannot get the method");

    // A negative line number is printed as given.
    const SOAPOutOfMemoryEx memory("u", -7);
    EXPECT_EQ(static_cast<std::string>(static_cast<const SOAPException&>(memory)),
              "-- Exception 'OutOfMemoryException' thrown in u at line -7\n\tOut of memory");

    // An empty message still leaves the header, the newline and the tab.
    const SOAPGenericEx empty("u", 1, "");
    std::string text = "before|";
    // toString appends to the text already there instead of replacing it.
    empty.toString(text);
    EXPECT_EQ(text, "before|-- Exception 'SOAPGenericEx' thrown in u at line 1\n\t");
    // appendToString returns the very string it appended to, so calls can be chained.
    EXPECT_EQ(&appendToString(text, memory), &text);
    EXPECT_NE(text.find("Out of memory"), std::string::npos);
}

TEST(SOAPExceptions, CaughtByBaseReferenceKeepsClass) {
    try {
        throw SOAPGenericEx("u", 3, "m");
    } catch (const SOAPException& e) {
        // Caught through the base type, the class name and the line are still those of the thrown
        // SOAPGenericEx.
        EXPECT_EQ(e.getClassName(), "SOAPGenericEx");
        EXPECT_EQ(e.getLine(), 3);
        const SOAPException copy = e;  // sliced copies keep the base text
        EXPECT_EQ(static_cast<std::string>(copy),
                  "-- Exception 'SOAPGenericEx' thrown in u at line 3");
    }
}
