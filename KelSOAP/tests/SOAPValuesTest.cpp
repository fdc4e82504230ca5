/*
 * Checks the value types one at a time: the bare text each scalar writes and reads, the xsi type
 * names, number forms under another locale, and how SOAPStruct and SOAPArray write, read, copy and
 * report missing members. The two helpers below turn a single value into its text through a
 * DataHolder and back, so the scalar checks see text with no element around it. Struct checks fix
 * the order members are written in and which typed children reading accepts. Array checks fix
 * positions, error messages and storage across block edges. Trees are built with parse and turned
 * into text with write.
 */
#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPStruct.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "TestExceptions.h"
#include "TestXml.h"

using namespace KelSOAP;
using KelSOAPTest::messageOf;
using KelSOAPTest::parse;
using KelSOAPTest::write;

namespace {

// Writes one value through convertToDataHolder and returns its bare text, with no element or type
// attribute.
template <typename Adapter>
std::string written(const Adapter& value) {
    Xml::DataHolder text;
    convertToDataHolder(value, text);
    return text.toString();
}

// Reads one value of type Adapter from `text` through convertFromDataHolder into a
// default-constructed value.
template <typename Adapter>
Adapter readBack(const std::string& text) {
    Adapter value;
    convertFromDataHolder(value, Xml::DataHolder(text));
    return value;
}

}  // namespace

TEST(SOAPValues, TypeNames) {
    const char* expected[] = {"xsd:int",         "xsd:boolean",         "xsd:string",
                              "xsd:float",       "xsd:double",          "xsd:timeInstant",
                              "SOAP-ENC:base64", "SOAP-ENC:Dictionary", "SOAP-ENC:Array"};
    // Codes 0 to 8 map in order onto the expected table.
    for (int code = 0; code <= 8; ++code) {
        EXPECT_STREQ(get_xsi_type_name(static_cast<xsi_type>(code)), expected[code]);
    }
    // Codes past the table, above it or negative, give the fallback name shown.
    EXPECT_STREQ(get_xsi_type_name(static_cast<xsi_type>(9)), "xsd_string");
    EXPECT_STREQ(get_xsi_type_name(static_cast<xsi_type>(-1)), "xsd_string");
}

TEST(SOAPValues, WrittenForms) {
    EXPECT_EQ(written(SOAPInt(-42)), "-42");
    EXPECT_EQ(written(SOAPInt(0)), "0");
    EXPECT_EQ(written(SOAPInt(2147483647)), "2147483647");
    // Booleans are written as digits, not as the words true and false.
    EXPECT_EQ(written(SOAPBoolean(true)), "1");
    EXPECT_EQ(written(SOAPBoolean(false)), "0");
    EXPECT_EQ(written(SOAPFloat(0.1)), "0.1");
    // Floats and doubles match six significant digits in printf %g style: 1234567 rounds to
    // 1.23457e+06, 0.0001 stays fixed while 0.00001 becomes 1e-05, and 100000 stays fixed because
    // its exponent 5 is below six.
    EXPECT_EQ(written(SOAPFloat(1234567.0)), "1.23457e+06");
    EXPECT_EQ(written(SOAPFloat(1e300)), "inf");  // narrowed, no undefined behaviour
    EXPECT_EQ(written(SOAPDouble(3.14159265358979)), "3.14159");
    EXPECT_EQ(written(SOAPDouble(0.0001)), "0.0001");
    EXPECT_EQ(written(SOAPDouble(0.00001)), "1e-05");
    EXPECT_EQ(written(SOAPDouble(100000.0)), "100000");
    EXPECT_EQ(written(SOAPDouble(-2.5)), "-2.5");
    // The bare text is not escaped; escaping is left to the element writers.
    EXPECT_EQ(written(SOAPString(std::string("a<b"))), "a<b");
    EXPECT_EQ(written(SOAPString(KelSys::uni16string(u"\u00E9"))), "\xC3\xA9");
    // Base64 text ends with CR LF even when empty; the two bytes 'M','a' fill two thirds of a
    // group, so one '=' pads it.
    EXPECT_EQ(written(SOAPBase64(std::vector<unsigned char>{})), "\r\n");
    EXPECT_EQ(written(SOAPBase64(std::vector<unsigned char>{'M', 'a'})), "TWE=\r\n");
}

TEST(SOAPValues, ReadForms) {
    struct IntCase {
        const char* text;
        int value;
    };
    // Ints read an optional sign and digits after leading space and stop at the first other
    // character, so 15.9 gives 15 and 12abc gives 12; text with no digits gives 0, and values
    // beyond int are clamped to its limits.
    const IntCase ints[] = {{"-42", -42},
                            {"abc", 0},
                            {"+15", 15},
                            {"15.9", 15},
                            {" 7", 7},
                            {"12abc", 12},
                            {"", 0},
                            {"99999999999", 2147483647},
                            {"-99999999999", -2147483647 - 1}};
    for (const IntCase& c : ints)
        EXPECT_EQ(readBack<SOAPInt>(c.text).getValue(), c.value) << c.text;

    struct BoolCase {
        const char* text;
        bool value;
    };
    // True comes from the exact text true or from text that reads as a nonzero number: TRUE, yes
    // and "true " with a trailing space give false, while 2 and " 7" give true.
    const BoolCase bools[] = {{"1", true},     {"0", false},    {"true", true}, {"false", false},
                              {"TRUE", false}, {"yes", false},  {"", false},    {"2", true},
                              {" 7", true},    {"true ", false}};
    for (const BoolCase& c : bools)
        EXPECT_EQ(readBack<SOAPBoolean>(c.text).getValue(), c.value) << c.text;

    EXPECT_DOUBLE_EQ(readBack<SOAPDouble>("3.14159").getValue(), 3.14159);
    // Doubles skip leading space and stop at the first character that cannot continue the number;
    // junk reads as 0.
    EXPECT_DOUBLE_EQ(readBack<SOAPDouble>(" -2.5e3xyz").getValue(), -2500.0);
    EXPECT_DOUBLE_EQ(readBack<SOAPDouble>("junk").getValue(), 0.0);
    EXPECT_DOUBLE_EQ(readBack<SOAPFloat>("1.23457e+06").getValue(),
                     1234570.0);  // no narrowing on reading
    EXPECT_EQ(readBack<SOAPBase64>("TWE=\r\n").getValue(), (std::vector<unsigned char>{'M', 'a'}));
    // A character outside the base64 alphabet after a full group does not spoil the bytes decoded
    // before it.
    EXPECT_EQ(readBack<SOAPBase64>("TWFu*").getValue(),
              (std::vector<unsigned char>{'M', 'a', 'n'}));
    // Strings read back byte for byte, control characters included.
    EXPECT_EQ(readBack<SOAPString>("\x01 raw").getValue(), "\x01 raw");
}

TEST(SOAPValues, NumbersIgnoreTheLocale) {
    // setlocale's result is copied at once, since a later call may overwrite the storage it points
    // into.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // This locale uses a comma as the decimal separator, which is what the checks below rely on.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(written(SOAPDouble(2.5)), "2.5");
    EXPECT_EQ(written(SOAPFloat(0.1)), "0.1");
    EXPECT_DOUBLE_EQ(readBack<SOAPDouble>("2.5").getValue(), 2.5);
    // Reading stops at the comma, so 2,5 gives 2: under this locale the decimal point is still
    // '.'.
    EXPECT_DOUBLE_EQ(readBack<SOAPDouble>("2,5").getValue(), 2.0);
    // EXPECT failures do not return early, so the locale is put back after any failed check; a
    // skip returns before anything was changed.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(SOAPValues, ScalarXmlIgnoresTypeOnReading) {
    Xml::Element e("anything");
    e.setAttribute("other", "x");
    // toXml keeps the element's name and existing attributes and adds the type after them.
    SOAPInt(5).toXml(e);
    EXPECT_EQ(write(e), "<anything other=\"x\" xsi:type=\"xsd:int\">5</anything>");
    auto typedString = parse("<v xsi:type=\"xsd:string\">12</v>");
    SOAPInt value(0);
    // The xsi:type is ignored on reading: text typed as string still reads as int 12.
    value.fromXml(*typedString);
    EXPECT_EQ(value.getValue(), 12);
    auto emptyElement = parse("<v/>");
    SOAPDouble d(9.0);
    // An empty element reads as zero or an empty string, replacing what the value held before.
    d.fromXml(*emptyElement);
    EXPECT_EQ(d.getValue(), 0.0);
    SOAPString s(std::string("x"));
    s.fromXml(*emptyElement);
    EXPECT_EQ(s.getValue(), "");
}

TEST(SOAPStruct, KindsAreIndependentAndNeverConverted) {
    SOAPStruct s;
    s.setInt("X", 1);
    // Each kind keeps its own members, so the int and the string named X live side by side.
    s.setString("X", "text");
    EXPECT_TRUE(s.hasParameter("X"));
    EXPECT_EQ(s.getInt("X"), 1);
    EXPECT_EQ(s.getString("X"), "text");
    Xml::Element e("s");
    // Only one X is written, the string, since strings come first when writing.
    s.toXml(e);
    EXPECT_EQ(write(e),
              "<s xsi:type=\"SOAP-ENC:Dictionary\"><X xsi:type=\"xsd:string\">text</X></s>");

    // A getter looks only in its own kind: X exists as int and string but not as double, and the
    // float F is not found as a double.
    EXPECT_EQ(messageOf([&] { s.getDouble("X"); }), "Cannot find X");
    EXPECT_EQ(messageOf([&] { s.getBoolean("ClientID"); }), "Cannot find ClientID");
    s.setFloat("F", 0.5f);
    EXPECT_EQ(messageOf([&] { s.getDouble("F"); }), "Cannot find F");
    // Member names are case-sensitive.
    EXPECT_FALSE(s.hasParameter("x"));
    try {
        s.getStruct("none");
        FAIL();
    } catch (const Exceptions::SOAPException& e) {
        // The exception's string form names the source file and line it was thrown from.
        EXPECT_NE(static_cast<std::string>(e).find("KelSOAP/Private/Source/SOAPDataTypes at line "),
                  std::string::npos);
    }
}

TEST(SOAPStruct, WireOrderIsKindThenName) {
    SOAPStruct inner;
    inner.setString("z", "1");
    SOAPArray list;
    list.insertInt(3);
    SOAPStruct s;
    s.setArray("A", list);
    s.setStruct("B", inner);
    s.setDouble("d", 2.5);
    s.setFloat("f", 0.25f);
    s.setBoolean("b", true);
    s.setInt("i", 7);
    s.setString("b2", "x");
    s.setString("B1", "y");
    s.setString("a", "z");
    s.setString("a", "second");  // replaces, keeps its place
    s.setBase64("bytes", SOAPBase64(std::vector<unsigned char>{1, 2, 3}));
    Xml::Element e("Answer");
    s.toXml(e);
    // Members are grouped by kind in the order strings, ints, booleans, floats, doubles, base64,
    // structs, arrays, and sorted by byte value within a kind, so B1 precedes a and b2. The base64
    // CR is written as &#13; while its LF stays literal.
    EXPECT_EQ(
        write(e),
        "<Answer xsi:type=\"SOAP-ENC:Dictionary\">"
        "<B1 xsi:type=\"xsd:string\">y</B1><a xsi:type=\"xsd:string\">second</a>"
        "<b2 xsi:type=\"xsd:string\">x</b2><i xsi:type=\"xsd:int\">7</i>"
        "<b xsi:type=\"xsd:boolean\">1</b><f xsi:type=\"xsd:float\">0.25</f>"
        "<d xsi:type=\"xsd:double\">2.5</d><bytes xsi:type=\"SOAP-ENC:base64\">AQID&#13;\n</bytes>"
        "<B xsi:type=\"SOAP-ENC:Dictionary\"><z xsi:type=\"xsd:string\">1</z></B>"
        "<A xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[1]\">"
        "<item xsi:type=\"xsd:int\">3</item></A></Answer>");
}

TEST(SOAPStruct, ToXmlSkipsNamesAlreadyPresent) {
    SOAPStruct s;
    s.setString("Taken", "mine");
    s.setInt("Free", 2);
    Xml::Element e("e");
    // A child already named Taken is kept as it is, and the member of that name is not written.
    e.addChild(std::make_unique<Xml::Element>("Taken"));
    s.toXml(e);
    s.toXml(e);  // a second write adds nothing
    EXPECT_EQ(
        write(e),
        "<e xsi:type=\"SOAP-ENC:Dictionary\"><Taken/><Free xsi:type=\"xsd:int\">2</Free></e>");
    SOAPStruct empty;
    Xml::Element onlyType("e");
    // An empty struct still sets its type attribute.
    empty.toXml(onlyType);
    EXPECT_EQ(write(onlyType), "<e xsi:type=\"SOAP-ENC:Dictionary\"/>");
    EXPECT_TRUE(empty.empty());
}

TEST(SOAPStruct, ReadsTypesByTheRules) {
    auto e = parse(
        "<s>"
        "<plain>just text</plain>"
        "<n ns1:type=\"xsd:int\">4</n>"
        "<t xsi:type=\"xsd:timeInstant\">2020-01-01</t>"
        "<u xsi:type=\"xsd:long\">5</u>"
        "<w xsi:type=\"xs:string\">loose</w>"
        "<twice xsi:type=\"xsd:int\">1</twice><twice xsi:type=\"xsd:int\">2</twice>"
        "<both xsi:type=\"xsd:int\">3</both><both xsi:type=\"xsd:string\">three</both>"
        "<m:pre xsi:type=\"xsd:string\">p</m:pre>"
        "<f xsi:type=\"xsd:float\">0.1</f>"
        "<nested xsi:type=\"SOAP-ENC:Dictionary\"><deep "
        "xsi:type=\"xsd:boolean\">true</deep></nested>"
        "<list xsi:type=\"SOAP-ENC:Array\"><item xsi:type=\"xsd:string\">a</item></list>"
        "</s>");
    SOAPStruct s;
    s.setString("kept", "old");
    // Reading adds to the struct; members set before, such as kept, survive.
    s.fromXml(*e);
    EXPECT_EQ(s.getString("plain"), "just text");
    EXPECT_EQ(s.getInt("n"), 4);
    // xsd:timeInstant, xsd:long and a type under the xs prefix are dropped, while an untyped child
    // reads as a string and an ns1:type attribute is honoured for struct members.
    EXPECT_FALSE(s.hasParameter("t"));
    EXPECT_FALSE(s.hasParameter("u"));
    EXPECT_FALSE(s.hasParameter("w"));
    // A name repeated in one kind keeps its last value.
    EXPECT_EQ(s.getInt("twice"), 2);
    EXPECT_EQ(s.getInt("both"), 3);
    EXPECT_EQ(s.getString("both"), "three");
    // A prefixed element name is stored whole, prefix included.
    EXPECT_EQ(s.getString("m:pre"), "p");
    EXPECT_FALSE(s.hasParameter("pre"));
    EXPECT_EQ(s.getFloat("f"), 0.1f);
    EXPECT_TRUE(s.getStruct("nested").getBoolean("deep"));
    EXPECT_EQ(s.getArray("list").getString(0), "a");
    EXPECT_EQ(s.getString("kept"), "old");
}

TEST(SOAPStruct, IteratorsCopiesAndSelfStorage) {
    SOAPStruct s;
    // On an empty struct each kind's begin equals its end.
    EXPECT_TRUE(s.getBooleansBegin() == s.getBooleansEnd());
    EXPECT_TRUE(s.getArraysBegin() == s.getArraysEnd());
    s.setBoolean("on", true);
    auto it = s.getBooleansBegin();
    EXPECT_EQ(it->first, "on");
    EXPECT_TRUE(it->second.getValue());
    ++it;
    EXPECT_TRUE(it == s.getBooleansEnd());
    s.setString("b", "2");
    s.setString("a", "1");
    std::string names;
    // Strings are visited in name order, not in the order they were set.
    for (auto i = s.getStringsBegin(); i != s.getStringsEnd(); ++i)
        names += i->first + "=" + i->second.getValue() + ";";
    EXPECT_EQ(names, "a=1;b=2;");

    // Storing a struct in itself stores its value from before the call, so the stored copy has no
    // self member.
    s.setStruct("self", s);
    EXPECT_EQ(s.getStruct("self").getString("a"), "1");
    EXPECT_FALSE(s.getStruct("self").hasParameter("self"));
    SOAPStruct copy(s);
    // Copies are deep: changing s leaves copy as it was.
    s.setString("a", "changed");
    EXPECT_EQ(copy.getString("a"), "1");
    SOAPStruct assigned(XSI_STRING);
    assigned.setInt("gone", 1);
    // Assignment replaces every member but keeps the target's type code, here XSI_STRING.
    assigned = copy;
    EXPECT_FALSE(assigned.hasParameter("gone"));
    EXPECT_EQ(assigned.getType(), XSI_STRING);
    SOAPStruct& alias = assigned;
    // Self-assignment through a reference leaves the members in place.
    assigned = alias;
    EXPECT_EQ(assigned.getString("b"), "2");
}

TEST(SOAPArray, PositionsKindsAndMessages) {
    SOAPArray a;
    SOAPStruct s;
    s.setInt("k", 1);
    a.insertString("zero");
    a.insertInt(1);
    a.insertStruct(s);
    EXPECT_EQ(a.getNumberOfElements(), 3u);
    EXPECT_EQ(a.getString(0), "zero");
    EXPECT_EQ(a.getInt(1), 1);
    EXPECT_EQ(a.getStruct(2).getInt("k"), 1);
    // A getter throws when the position holds another kind or lies past the end, and the message
    // names the kind asked for; getUni16String reports itself as a string.
    EXPECT_EQ(messageOf([&] { a.getString(1); }), "Cannot find a string at position 1");
    EXPECT_EQ(messageOf([&] { a.getInt(3); }), "Cannot find an int at position 3");
    EXPECT_EQ(messageOf([&] { a.getStruct(0); }), "Cannot find a struct at position 0");
    EXPECT_EQ(messageOf([&] { a.getArray(2); }), "Cannot find a array at position 2");
    EXPECT_EQ(messageOf([&] { a.getUni16String(7); }), "Cannot find a string at position 7");

    Xml::Element e("list");
    a.toXml(e);
    // arrayType carries the item count, and every item is written as an element named item.
    EXPECT_EQ(write(e),
              "<list xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[3]\">"
              "<item xsi:type=\"xsd:string\">zero</item><item xsi:type=\"xsd:int\">1</item>"
              "<item xsi:type=\"SOAP-ENC:Dictionary\"><k xsi:type=\"xsd:int\">1</k></item></list>");
    SOAPArray back;
    // A written array reads back with the same kinds at the same positions.
    back.fromXml(*parse(write(e)));
    EXPECT_EQ(back.getNumberOfElements(), 3u);
    EXPECT_EQ(back.getString(0), "zero");
    EXPECT_EQ(back.getInt(1), 1);
    EXPECT_EQ(back.getStruct(2).getInt("k"), 1);

    SOAPArray empty;
    Xml::Element none("none");
    empty.toXml(none);
    EXPECT_EQ(write(none),
              "<none xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[0]\"/>");
}

TEST(SOAPArray, StringsAsVectors) {
    SOAPArray a;
    EXPECT_TRUE(a.getStrings().empty());
    EXPECT_TRUE(a.getUni16Strings().empty());
    a.insertString("b");
    a.insertUni16String(u"\u00e4");
    a.insertString("a");
    // getStrings gives UTF-8 and getUni16Strings UTF-16 for every item, whichever form it was
    // inserted in.
    EXPECT_EQ(a.getStrings(), (std::vector<std::string>{"b", "\xc3\xa4", "a"}));
    EXPECT_EQ(a.getUni16Strings(), (std::vector<KelSys::uni16string>{u"b", u"\u00e4", u"a"}));
    a.insertInt(3);
    // One non-string item makes the whole call throw, naming its position, here the int at 3.
    EXPECT_EQ(messageOf([&] { a.getStrings(); }), "Cannot find a string at position 3");
    EXPECT_EQ(messageOf([&] { a.getUni16Strings(); }), "Cannot find a string at position 3");
}

TEST(SOAPArray, ReadsItemsByTheRules) {
    auto e = parse(
        "<a SOAP-ENC:arrayType=\"xsd:ur-type[9]\">"
        "<item xsi:type=\"xsd:int\">5</item>"
        "<item xsi:type=\"xsd:long\">6</item>"
        "<x>untyped text</x>"
        "<item ns1:type=\"xsd:string\">other prefix</item>"
        "<any xsi:type=\"xsd:double\">2.5</any>"
        "<item xsi:type=\"SOAP-ENC:Array\"><item xsi:type=\"xsd:string\">in</item></item>"
        "</a>");
    SOAPArray a;
    a.insertString("before0");
    a.insertString("before1");
    // fromXml appends after the existing items and counts children, not arrayType's 9. Of the six
    // children the xsd:long one is dropped, so 2 + 5 = 7 items remain, the read ones at positions
    // 2 to 6 in document order.
    a.fromXml(*e);
    ASSERT_EQ(a.getNumberOfElements(), 7u);
    EXPECT_EQ(a.getString(1), "before1");
    EXPECT_EQ(a.getInt(2), 5);
    EXPECT_TRUE(a.getStruct(3).empty());  // untyped: an empty struct
    EXPECT_TRUE(a.getStruct(4).empty());  // a type under another prefix counts as none
    EXPECT_EQ(a.getArray(6).getString(0), "in");
    EXPECT_EQ(a.getNumberOfElements(), 7u);
    Xml::Element out("out");
    a.toXml(out);
    const std::string text = write(out);
    // The child named any is written back as item, since an array does not keep its item names.
    EXPECT_NE(text.find("<item xsi:type=\"xsd:double\">2.5</item>"), std::string::npos) << text;
}

// The first 256 elements stand in one store, the rest in blocks of 256: every value reads
// back at every size around the changes of store and block, also after a copy, a move and a
// trip through XML.
TEST(SOAPArray, EveryValueReadsBackAcrossItsBlocks) {
    // Sizes sit at 0, 1 and on either side of each multiple of 256 up to 768, crossing the first
    // store and the first block edges; 70001 spans many blocks.
    const std::size_t sizes[] = {0, 1, 255, 256, 257, 511, 512, 513, 767, 768, 769, 70001};
    // Items cycle through string, int and struct by i % 3, each holding i so its position can be
    // checked.
    const auto fill = [](SOAPArray& a, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            const int n = static_cast<int>(i);
            if (i % 3 == 0) {
                a.insertString("v" + std::to_string(i));
            } else if (i % 3 == 1) {
                a.insertInt(n);
            } else {
                SOAPStruct s;
                s.setInt("at", n);
                a.insertStruct(std::move(s));
            }
        }
    };
    const auto expectEvery = [](const SOAPArray& a, std::size_t size, const char* how) {
        ASSERT_EQ(a.getNumberOfElements(), size) << how;
        for (std::size_t i = 0; i < size; ++i) {
            const auto at = static_cast<SOAPArray::Position>(i);
            const int n = static_cast<int>(i);
            if (i % 3 == 0) {
                ASSERT_EQ(a.getString(at), "v" + std::to_string(i)) << how << " at " << i;
            } else if (i % 3 == 1) {
                ASSERT_EQ(a.getInt(at), n) << how << " at " << i;
            } else {
                ASSERT_EQ(a.getStruct(at).getInt("at"), n) << how << " at " << i;
            }
        }
        // The first position past the end must throw, showing that the count and the stored items
        // agree.
        const auto past = static_cast<SOAPArray::Position>(size);
        EXPECT_EQ(messageOf([&] { a.getString(past); }),
                  "Cannot find a string at position " + std::to_string(size))
            << how;
    };
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        SOAPArray a;
        fill(a, size);
        expectEvery(a, size, "built");
        // The moved-from array is not read again; only the moved one is checked.
        const SOAPArray moved(std::move(a));
        expectEvery(moved, size, "moved");
        // Copies and the trip through a tree of elements are slow at the largest size; the
        // first blocks show what they can break.
        if (size > 1024) continue;
        const SOAPArray copy(moved);
        expectEvery(copy, size, "copied");
        SOAPArray assigned;
        assigned.insertString("gone");
        // Assigning over a non-empty array must drop its old item, or every position would be off
        // by one.
        assigned = copy;
        expectEvery(assigned, size, "assigned");
        Xml::Element e("list");
        copy.toXml(e);
        SOAPArray back;
        back.fromXml(e);
        expectEvery(back, size, "read from XML");
        // Appending goes on where the blocks end, and leaves a copy as it was.
        assigned.insertString("last");
        EXPECT_EQ(assigned.getString(static_cast<SOAPArray::Position>(size)), "last");
        expectEvery(copy, size, "copy after the original grew");
    }
}

TEST(SOAPArray, NestedArraysAndSelfInsertion) {
    SOAPArray inner;
    inner.insertString("a");
    inner.insertString("b");
    SOAPArray outer;
    outer.insertArray(inner);
    // Inserting an array into itself stores its contents from before the call, holding only inner,
    // so that item's count is 1.
    outer.insertArray(outer);
    ASSERT_EQ(outer.getNumberOfElements(), 2u);
    EXPECT_EQ(outer.getArray(1).getNumberOfElements(), 1u);
    Xml::Element e("e");
    SOAPArray single;
    single.insertArray(inner);
    single.toXml(e);
    EXPECT_EQ(
        write(e),
        "<e xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[1]\">"
        "<item xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[2]\">"
        "<item xsi:type=\"xsd:string\">a</item><item xsi:type=\"xsd:string\">b</item></item></e>");
    SOAPArray copy(single);
    EXPECT_EQ(copy.getArray(0).getString(1), "b");
    // The item at 0 is an array, not a string, so getUni16String throws.
    EXPECT_EQ(messageOf([&] { copy.getUni16String(0); }), "Cannot find a string at position 0");
}

TEST(SOAPStruct, WideStructsStayLinear) {
    // 100,000 members written and read back: a search per member would take minutes.
    SOAPStruct wide;
    // Names run from m0 to m99999, each set once.
    for (int i = 0; i < 100000; ++i) wide.setInt("m" + std::to_string(i), i);
    Xml::Element e("wide");
    wide.toXml(e);
    // Each member becomes one child of the element.
    EXPECT_EQ(e.getElementCount(), 100000u);
    SOAPStruct back;
    back.fromXml(e);
    EXPECT_EQ(back.getInt("m99999"), 99999);
}
