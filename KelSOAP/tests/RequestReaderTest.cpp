// A received call is read into values while it is parsed; it must hold what the same text
// read into a whole tree first and then into values holds: the same values, summary and errors.
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP/XmlFromBufferStream.h>
#include <KelXml/DocumentReader.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <string>
#include <vector>

using namespace KelSOAP;

namespace {

const std::string kNS = "urn:reader";

// Everything the getters answer for the names, in one text.
std::string dump(const SOAPBody& body, const std::vector<std::string>& names) {
    std::string out;
    auto attempt = [&out](const std::string& label, const std::function<std::string()>& get) {
        try {
            out += label + "=" + get() + ";";
        } catch (const Exceptions::SOAPException&) {
        }
    };
    for (const std::string& name : names) {
        attempt(name + ":string", [&] { return body.getString(name); });
        attempt(name + ":int", [&] { return std::to_string(body.getInt(name)); });
        attempt(name + ":boolean", [&] { return std::to_string(body.getBoolean(name)); });
        attempt(name + ":float", [&] { return std::to_string(body.getFloat(name)); });
        attempt(name + ":double", [&] { return std::to_string(body.getDouble(name)); });
        // The decoded bytes are copied unchanged into the text, so the two bodies' base64 values
        // are compared byte for byte.
        attempt(name + ":base64", [&] {
            const auto& bytes = body.getBase64(name).getValueRef();
            return std::string(bytes.begin(), bytes.end());
        });
        // A struct is compared through the text of a fresh body that holds it as V. setMethod must
        // come first, because setting a parameter on a body without a method throws.
        attempt(name + ":struct", [&] {
            SOAPBody written;
            written.setMethod("Dump", kNS);
            written.setStruct("V", body.getStruct(name));
            return written.toString();
        });
        // An array is compared the same way as a struct, through a fresh body under method Dump.
        attempt(name + ":array", [&] {
            SOAPBody written;
            written.setMethod("Dump", kNS);
            written.setArray("V", body.getArray(name));
            return written.toString();
        });
        // Presence is asked of the body's tree and not of its parameter struct, so it can differ
        // from what the getters answer.
        attempt(name + ":present", [&] { return std::to_string(body.isParameterPresent(name)); });
    }
    // The summary comes from the body's string conversion. It is tried once after all names, and
    // is left out when it throws.
    attempt("summary", [&] { return static_cast<std::string>(body); });
    return out;
}

// A SOAPGenericEx becomes "error: " plus its message, and an empty string means the call finished.
// Other exceptions pass through. Callers therefore use their own result only when this returns
// empty.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exceptions::SOAPGenericEx& e) {
        return "error: " + e.getMessage();
    }
    return "";
}

// The text read whole into a tree, then into a body.
std::string viaTree(const std::string& text, const std::vector<std::string>& names) {
    std::string result;
    const std::string error = messageOf([&] {
        XmlFromBufferStream in(text);
        Xml::DocumentReader reader;
        // A parse failure is raised as a SOAPGenericEx carrying the reader's message, so both
        // paths report it through messageOf in the same form.
        if (!reader.parse(in)) throw Exceptions::SOAPGenericEx("", 0, reader.getErrorMessage());
        SOAPBody body;
        // The envelope root is taken out of the parsed document and read whole into the body.
        body.readFromXml(reader.extractDocument()->extractRoot());
        result = dump(body, names);
    });
    // On failure the error text replaces the dump, so an error on one path and values on the other
    // never compare equal.
    return error.empty() ? result : error;
}

// The SOAPRequest constructor reads the text itself. A SOAPGenericEx raised while reading or while
// dumping becomes the returned error text.
std::string viaRequest(const std::string& text, const std::vector<std::string>& names) {
    std::string result;
    const std::string error =
        messageOf([&] { result = dump(SOAPRequest(text).getSOAPBody(), names); });
    return error.empty() ? result : error;
}

// Declares the SOAP-ENV, xsi and m prefixes on the root. The SOAP-ENC and xsd prefixes used inside
// xsi:type values are not declared.
std::string envelope(const std::string& body) {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" xmlns:m=\"" +
           kNS + "\">" + body + "</SOAP-ENV:Envelope>";
}

// Wraps the members in method m:Do. Whitespace text stands before and after the method, so a
// reader must pass over text nodes to find it.
std::string call(const std::string& members) {
    return envelope("<SOAP-ENV:Body>\n <m:Do>" + members + "</m:Do>\n</SOAP-ENV:Body>");
}

// Opens depth Dictionary elements named S, then closes them all. For example, depth 2 gives two S
// starts followed by two S ends.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<S xsi:type=\"SOAP-ENC:Dictionary\">";
    for (int i = 0; i < depth; ++i) text += "</S>";
    return text;
}

// One input text, with the label shown by SCOPED_TRACE and the names handed to dump.
struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
};

TEST(RequestReader, ReadsAsTheTreeDoes) {
    // Lists every member name the cases use, so a name missing from one case is compared as
    // missing on both paths.
    const std::vector<std::string> names = {"S", "I", "B", "F", "D", "X", "T", "A", "U", "N", "E"};
    // No case states expected values. Each case only requires both paths to give the same dump or
    // the same error, covering well-formed calls, faults, odd body prefixes, nesting on either
    // side of a limit, broken text and a DOCTYPE.
    const Case cases[] = {
        {"every kind",
         call("<S xsi:type=\"xsd:string\">a &amp; b</S><I xsi:type=\"xsd:int\">-42</I>"
              "<B xsi:type=\"xsd:boolean\">true</B><F xsi:type=\"xsd:float\">1e40</F>"
              "<D xsi:type=\"xsd:double\">2.5</D><X xsi:type=\"SOAP-ENC:base64\">AP8Q</X>"
              "<T xsi:type=\"SOAP-ENC:Dictionary\"><K xsi:type=\"xsd:int\">7</K>"
              "<L xsi:type=\"SOAP-ENC:Array\"><item xsi:type=\"xsd:string\">x</item>"
              "<item><P xsi:type=\"xsd:string\">untyped item is a struct</P></item>"
              "<item xsi:type=\"xsd:long\">skipped</item>"
              "<item xsi:type=\"xsd:timeInstant\">skipped</item>"
              "<item xsi:type=\"SOAP-ENC:Array\"><item xsi:type=\"xsd:int\">3</item></item>"
              "<item xsi:type=\"xsd:boolean\">0</item><item xsi:type=\"xsd:double\">1.5</item>"
              "<item xsi:type=\"SOAP-ENC:base64\">QQ==</item>"
              "<item xsi:type=\"SOAP-ENC:Dictionary\"/></L></T>"),
         names},
        {"the last of a name wins, per kind",
         call("<S xsi:type=\"xsd:string\">first</S><S xsi:type=\"xsd:string\">second</S>"
              "<S xsi:type=\"xsd:int\">5</S><T xsi:type=\"SOAP-ENC:Dictionary\"><K>1</K></T>"
              "<T xsi:type=\"SOAP-ENC:Dictionary\"><K>2</K><K xsi:type=\"xsd:int\">3</K></T>"),
         names},
        {"each of a repeated string keeps its own text in the summary",
         call("<S xsi:type=\"xsd:string\">first</S><S>untyped</S>"
              "<S xsi:type=\"xsd:string\"></S><S xsi:type=\"xsd:string\">last</S>"
              "<U xsi:type=\"xsd:string\">u1</U><U a:type=\"xsd:int\" xmlns:a=\"urn:a\" "
              "xsi:type=\"xsd:string\">9</U><U xsi:type=\"xsd:string\">u2</U>"),
         names},
        {"the first attribute naming a type decides a member",
         call("<S a:type=\"xsd:int\" xmlns:a=\"urn:a\" xsi:type=\"xsd:string\">12</S>"
              "<T xsi:type=\"SOAP-ENC:Dictionary\"><K b:type=\"SOAP-ENC:Array\" "
              "xmlns:b=\"urn:b\"><item xsi:type=\"xsd:string\">in</item></K></T>"),
         names},
        {"a scalar's own text only, entities and CDATA included",
         call("<S xsi:type=\"xsd:string\">a<b>not this</b>c&#65;<![CDATA[<d>]]>\n</S>"
              "<I xsi:type=\"xsd:int\"> 12<x>9</x>3</I><U>no type is a string<q/></U>"),
         names},
        {"unknown types and time instants are left out with all they hold",
         call("<A xsi:type=\"xsd:unknown\"><S xsi:type=\"xsd:string\">deep</S></A>"
              "<N xsi:type=\"xsd:timeInstant\">2026-01-01</N>"
              "<T xsi:type=\"SOAP-ENC:Dictionary\"><Z xsi:type=\"xsd:nothing\">"
              "<S xsi:type=\"xsd:string\">deep</S></Z><E xsi:type=\"xsd:timeInstant\"/></T>"),
         names},
        {"empty values",
         call("<S xsi:type=\"xsd:string\"/><I xsi:type=\"xsd:int\"></I>"
              "<A xsi:type=\"SOAP-ENC:Array\"/><T xsi:type=\"SOAP-ENC:Dictionary\"/>"),
         names},
        {"no parameters", call(""), names},
        {"a fault after the method",
         envelope("<SOAP-ENV:Body><m:Do><S xsi:type=\"xsd:string\">s</S></m:Do><SOAP-ENV:Fault>"
                  "<faultstring>went wrong</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"),
         names},
        {"a fault first",
         envelope("<SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>first</faultstring>"
                  "</SOAP-ENV:Fault><m:Do/></SOAP-ENV:Body>"),
         names},
        {"a body without a method", envelope("<SOAP-ENV:Body> text </SOAP-ENV:Body>"), names},
        {"no body", envelope("<SOAP-ENV:Header/>"), names},
        {"a body of another prefix",
         envelope("<E:Body xmlns:E=\"e\"><m:Do><S xsi:type=\"xsd:string\">e</S></m:Do></E:Body>"),
         names},
        {"a body of a common client's prefix",
         envelope("<soap:Body xmlns:soap=\"e\"><m:Do><S xsi:type=\"xsd:string\">e</S>"
                  "<T xsi:type=\"SOAP-ENC:Dictionary\"><K xsi:type=\"xsd:int\">4</K></T>"
                  "</m:Do></soap:Body>"),
         names},
        {"a body without a prefix",
         envelope("<Body><m:Do><I xsi:type=\"xsd:int\">3</I></m:Do></Body>"), names},
        {"the first of two bodies of other prefixes",
         envelope("<a:Body xmlns:a=\"e\"><m:Do><S xsi:type=\"xsd:string\">first</S></m:Do>"
                  "</a:Body><b:Body xmlns:b=\"e\"><m:Do><S xsi:type=\"xsd:string\">second"
                  "</S></m:Do></b:Body>"),
         names},
        {"a fault under a body of another prefix",
         envelope("<soap:Body xmlns:soap=\"e\"><m:Do/><SOAP-ENV:Fault><faultstring>bad"
                  "</faultstring></SOAP-ENV:Fault></soap:Body>"),
         names},
        {"the exact body wins over an earlier one",
         envelope("<E:Body xmlns:E=\"e\"><m:Do><S xsi:type=\"xsd:string\">e</S></m:Do></E:Body>"
                  "<SOAP-ENV:Body><m:Do><S xsi:type=\"xsd:string\">exact</S></m:Do>"
                  "</SOAP-ENV:Body><SOAP-ENV:Body><m:Do><I xsi:type=\"xsd:int\">2</I></m:Do>"
                  "</SOAP-ENV:Body>"),
         names},
        {"the method's namespace on the method",
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"s\"><SOAP-ENV:Body><k:Do xmlns:k=\"urn:k\">"
         "<S>v</S></k:Do></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         names},
        {"a method without a namespace",
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"s\"><SOAP-ENV:Body><Do><S>v</S></Do>"
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
         names},
        {"nesting at the limit", call(nested(253)), names},
        {"nesting beyond the limit", call(nested(254)), names},
        {"broken text", call("<S xsi:type=\"xsd:string\">open</T>"), names},
        {"a DOCTYPE", "<!DOCTYPE x>" + call(""), names},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole-tree path is the reference that the streamed reading must reproduce.
        const std::string expected = viaTree(c.text, c.names);
        EXPECT_EQ(viaRequest(c.text, c.names), expected);
        // Rules out an empty match. An empty dump with no error would mean no getter answered and
        // the summary threw on both paths.
        EXPECT_NE(expected, "");
    }
}

// A copy of a received call keeps its values, and parameters set on it later are read with
// them when the parameter struct is rebuilt.
TEST(RequestReader, CopiedCallKeepsItsValues) {
    const SOAPRequest received(
        call("<T xsi:type=\"SOAP-ENC:Dictionary\"><K xsi:type=\"xsd:int\">"
             "7</K></T><S xsi:type=\"xsd:string\">s</S>"));
    // The copy is taken while the request lives, and it must keep the values that were read while
    // parsing.
    SOAPBody copy(received.getSOAPBody());
    copy.setString("Added", "new");
    // Setters only reach the tree, so the rebuild is needed for getString("Added"). It must also
    // keep T and S, whose values the received tree does not hold.
    copy.initBodyStruct();
    EXPECT_EQ(copy.getStruct("T").getInt("K"), 7);
    EXPECT_EQ(copy.getString("S"), "s");
    EXPECT_EQ(copy.getString("Added"), "new");
    // The rebuilt summary lists the received parameters first and the added one last, with the
    // struct shown as "...".
    EXPECT_EQ(static_cast<std::string>(copy), "Do<T:..., S:s, Added:new>");
}

// The tree a received call keeps of its parameters holds no values: the text written from it
// shows each parameter without its content, whatever the body's prefix.
TEST(RequestReader, EveryBodyIsReadIntoValues) {
    const std::string members =
        "<T xsi:type=\"SOAP-ENC:Dictionary\"><K xsi:type=\"xsd:int\">7</K></T>"
        "<S xsi:type=\"xsd:string\">streamed</S>";
    const std::string method = "<m:Do>" + members + "</m:Do>";
    // Bodies under several prefixes and with no prefix. The last one puts an exact SOAP-ENV:Body
    // after another body, and only the exact one's "streamed" values may be read.
    const std::pair<const char*, std::string> bodies[] = {
        {"SOAP-ENV", envelope("<SOAP-ENV:Body>" + method + "</SOAP-ENV:Body>")},
        {"soap", envelope("<soap:Body xmlns:soap=\"e\">" + method + "</soap:Body>")},
        {"env", envelope("<env:Body xmlns:env=\"e\">" + method + "</env:Body>")},
        {"s", envelope("<s:Body xmlns:s=\"e\">" + method + "</s:Body>")},
        {"none", envelope("<Body>" + method + "</Body>")},
        {"exact after another",
         envelope("<soap:Body xmlns:soap=\"e\"><m:Do><S xsi:type=\"xsd:string\">lost</S>"
                  "</m:Do></soap:Body><SOAP-ENV:Body>" +
                  method + "</SOAP-ENV:Body>")},
    };
    for (const auto& [what, text] : bodies) {
        SCOPED_TRACE(what);
        const SOAPRequest received(text);
        const SOAPBody& body = received.getSOAPBody();
        EXPECT_EQ(body.getStruct("T").getInt("K"), 7);
        EXPECT_EQ(body.getString("S"), "streamed");
        // toString writes from the tree, which keeps each parameter element and its attributes
        // without its children or text. So T appears, while K and "streamed" do not.
        const std::string written = body.toString();
        EXPECT_NE(written.find("<T xsi:type=\"SOAP-ENC:Dictionary\""), std::string::npos);
        EXPECT_EQ(written.find("<K"), std::string::npos) << written;
        EXPECT_EQ(written.find("streamed"), std::string::npos) << written;
        EXPECT_EQ(static_cast<std::string>(body), "Do<T:..., S:streamed>");

        // The same text read whole keeps them in its tree.
        XmlFromBufferStream in(text);
        Xml::DocumentReader reader;
        ASSERT_TRUE(reader.parse(in));
        SOAPBody whole;
        whole.readFromXml(reader.extractDocument()->extractRoot());
        // Read whole, the tree keeps the children, so K is written.
        EXPECT_NE(whole.toString().find("<K"), std::string::npos);
    }
}

// Setting a parameter of a received call again and rebuilding its parameter struct answers as
// the same call read whole does.
TEST(RequestReader, RebuiltCallAnswersWhatWasSetLast) {
    // Covers the changed names, the untouched I, T and A, and Added, which exists only after some
    // changes.
    const std::vector<std::string> names = {"S", "I", "T", "A", "Added"};
    SOAPStruct replacement;
    replacement.setString("R", "replaced");
    SOAPArray items;
    items.insertInt(11);
    const std::string received =
        "<S xsi:type=\"xsd:string\">old</S><I xsi:type=\"xsd:int\">1</I>"
        "<T xsi:type=\"SOAP-ENC:Dictionary\"><K xsi:type=\"xsd:int\">7</K></T>"
        "<A xsi:type=\"SOAP-ENC:Array\"><item xsi:type=\"xsd:int\">3</item></A>";
    const std::string repeated =
        "<S xsi:type=\"xsd:string\">one</S><S xsi:type=\"xsd:string\">two</S>";
    // Each change is applied to both bodies before rebuilding. The cases cover overwriting with
    // the same kind, with another kind, with a struct or array, and twice followed by a new name.
    const std::pair<const char*, std::function<void(SOAPBody&)>> changes[] = {
        {"a string", [](SOAPBody& b) { b.setString("S", "new"); }},
        {"another kind", [](SOAPBody& b) { b.setInt("S", 5); }},
        {"an int", [](SOAPBody& b) { b.setInt("I", 2); }},
        {"a struct", [&](SOAPBody& b) { b.setStruct("T", replacement); }},
        {"an array", [&](SOAPBody& b) { b.setParameter("A", items); }},
        {"twice, then a new one",
         [](SOAPBody& b) {
             b.setString("S", "new");
             b.setString("S", "newer");
             b.setString("Added", "added");
         }},
    };
    // The second member set repeats S, so a set on S must pick the same element that the tree read
    // picks.
    for (const std::string& members : {received, repeated}) {
        for (const auto& [what, change] : changes) {
            SCOPED_TRACE(what);
            const std::string text = call(members);
            // The body is copied out of a temporary request and must stay usable after the request
            // is gone.
            SOAPBody streamed(SOAPRequest(text).getSOAPBody());
            change(streamed);
            // Rebuilding makes the changes visible to the getters, as it does for the whole-tree
            // body.
            streamed.initBodyStruct();

            XmlFromBufferStream in(text);
            Xml::DocumentReader reader;
            ASSERT_TRUE(reader.parse(in));
            SOAPBody whole;
            whole.readFromXml(reader.extractDocument()->extractRoot());
            change(whole);
            whole.initBodyStruct();
            EXPECT_EQ(dump(streamed, names), dump(whole, names));
        }
    }
}

}  // namespace
