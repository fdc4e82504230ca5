#pragma once

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPDataTypes.h>
#include <KelSOAP/SOAPStruct.h>
#include <KelSys/Uni16.h>
#include <KelXml/Element.h>

#include <memory>
#include <string>
#include <vector>

namespace KelSOAP {

// The SOAP 1.1 namespaces every envelope of the system declares.
inline constexpr const char kSOAPEncodingURI[] = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char kSOAPEnvelopeURI[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char kXMLSchemaURI[] = "http://www.w3.org/1999/XMLSchema";
inline constexpr const char kXMLSchemaInstanceURI[] = "http://www.w3.org/1999/XMLSchema-instance";

// One SOAP call or answer: the method element with its parameters, the parameters parsed
// into a struct for typed reading (a snapshot, rebuilt by readFromXml and initBodyStruct),
// the envelope it was read from, and what travels with it over HTTP.
class SOAPBody {
public:
    SOAPBody();
    // A method element "m:<action>" declaring xmlns:m as base followed by uri.
    SOAPBody(const std::string& base, const std::string& uri, const std::string& action);
    // Copies envelope, method and parameters deeply, and URI, action and fault flag; the
    // copy's user name and password start empty.
    SOAPBody(const SOAPBody& other);
    // Replaces envelope, method and parameters; keeps this body's URI, action, fault flag
    // and credentials.
    SOAPBody& operator=(const SOAPBody& other);
    ~SOAPBody();

    const std::string& getURI() const { return uri_; }
    const std::string& getAction() const { return action_; }
    const bool& isFaulty() const { return faulty_; }
    void setUserName(const std::string& name) { userName_ = name; }
    const std::string& getUserName() const { return userName_; }
    void setPassword(const std::string& password) { password_ = password; }
    const std::string& getPassword() const { return password_; }

    // The method's local name and namespace URI (from "xmlns:<prefix>" on the method element
    // or the envelope root; a default namespace is never consulted).
    void getMethod(std::string& name, std::string& nameSpace) const;
    // A new, empty method element "m:<name>" declaring xmlns:m; the parameter struct stays.
    void setMethod(const std::string& name, const std::string& nameSpace);

    // Writes the value into the method's child of that name (made when missing). A new name
    // keeps a copy of the value, written out when the element tree or the text is asked for.
    void setParameter(const std::string& name, const SOAPType& value);
    bool isParameterPresent(const std::string& name) const;

    void setString(const std::string& name, const std::string& value);
    void setUni16String(const std::string& name, const KelSys::uni16string& value);
    void setInt(const std::string& name, const int& value);
    void setBoolean(const std::string& name, const bool& value);
    void setFloat(const std::string& name, const float& value);
    void setDouble(const std::string& name, const double& value);
    void setStruct(const std::string& name, const SOAPStruct& value);
    void setArray(const std::string& name, const SOAPArray& value);
    void setBase64(const std::string& name, const SOAPBase64& value);
    // The value is moved in, not copied.
    void setStruct(const std::string& name, SOAPStruct&& value);
    void setArray(const std::string& name, SOAPArray&& value);

    // Read the parameter struct; "not prepared for reading" without one.
    const std::string getString(const std::string& name) const;
    const KelSys::uni16string getUni16String(const std::string& name) const;
    int getInt(const std::string& name) const;
    bool getBoolean(const std::string& name) const;
    float getFloat(const std::string& name) const;
    double getDouble(const std::string& name) const;
    const SOAPStruct& getStruct(const std::string& name) const;
    const SOAPArray& getArray(const std::string& name) const;
    const SOAPBase64& getBase64(const std::string& name) const;

    // Rebuilds the parameter struct from the method element.
    void initBodyStruct();

    // Takes over a received envelope: finds the body, raises a fault's faultstring, takes the
    // method element out and parses its parameters.
    void readFromXml(std::unique_ptr<Xml::Element> envelope);

    // A call received by SOAPRequest keeps its parameters as values only: the method element
    // holds each one's name and attributes (and the text of a number or boolean), so the text
    // and the tree written from such a body carry the parameters without their content, until
    // one of them is set again.

    // Appends "SOAP-ENV:Body" with a copy of the method element to the envelope.
    void writeToXml(Xml::Element& envelope) const;
    // The whole envelope as the server sends it; the method element under its local name.
    std::string toString() const;
    // A one-line summary for logs: "<method><a:1, b:text>"; "authcredentials" is left out.
    operator std::string() const;

private:
    friend class SOAPRequest;

    // A parameter of a name the method element does not have yet, kept as its value.
    struct PendingParameter {
        std::string name;
        std::unique_ptr<SOAPType> value;
    };

    static void stripNameSpace(std::string& prefix, std::string& name);
    static std::vector<PendingParameter> clonePending(const std::vector<PendingParameter>& pending);
    void setParameter(const std::string& name, std::unique_ptr<SOAPType> value);
    // Writes the kept values into child elements of the method element, in their order.
    void writePendingParameters();
    // Writes the values of a received call into their parameters' elements, so that the
    // method element holds the whole call, as one read from a tree does; before a parameter
    // is set again, so that rebuilding the parameter struct answers what was set last.
    void writeReceivedValues();
    const std::string* receivedString(const Xml::Element& child) const;
    bool isPending(const std::string& name) const;
    // As readFromXml, for an envelope whose method `method` had its parameters read into
    // `parameters` while it was parsed (any other method is parsed here).
    void takeReceived(std::unique_ptr<Xml::Element> envelope, const Xml::Element* method,
                      std::unique_ptr<SOAPStruct> parameters);

    std::unique_ptr<Xml::Element> envelope_;
    std::string uri_;
    std::string action_;
    bool faulty_ = false;
    std::unique_ptr<Xml::Element> method_;
    // Parameters set after the method element's children, not yet written into it.
    std::vector<PendingParameter> pending_;
    std::unique_ptr<SOAPStruct> parameters_;
    // How many of the method's first children stand for parameters held as values only.
    std::size_t valueOnlyParameters_ = 0;
    std::string userName_;
    std::string password_;
};

// Gives an envelope element the five attributes of every envelope, in their fixed order.
void SOAPEnvelope(Xml::Element& envelope);

}  // namespace KelSOAP
