#pragma once

#include <istream>
#include <map>
#include <ostream>
#include <string>

namespace KelNet {

// The named fields of an HTTP request, keyed by exact-case name. The const getters insert a
// missing field with an empty value.
class HTTPHeader {
public:
    HTTPHeader() = default;
    HTTPHeader(const HTTPHeader&) = default;
    HTTPHeader& operator=(const HTTPHeader&) = default;
    virtual ~HTTPHeader() = default;

    void SetAccept(const std::string& value) { Set("Accept", value); }
    std::string GetAccept() const { return Get("Accept"); }
    void SetAcceptedCharsets(const std::string& value) { Set("Accept-Charset", value); }
    std::string GetAcceptedCharsets() const { return Get("Accept-Charset"); }
    void SetAcceptedEncodings(const std::string& value) { Set("Accept-Encoding", value); }
    std::string GetAcceptedEncodings() const { return Get("Accept-Encoding"); }
    // An empty value removes the field.
    void SetAuthorization(const std::string& value);
    std::string GetAuthorization() const { return Get("Authorization"); }
    void SetCacheControl(const std::string& value) { Set("Cache-Control", value); }
    std::string GetCacheControl() const { return Get("Cache-Control"); }
    void SetConnection(const std::string& value) { Set("Connection", value); }
    std::string GetConnection() const { return Get("Connection"); }
    void SetDate(const std::string& value) { Set("Date", value); }
    std::string GetDate() const { return Get("Date"); }
    void SetHost(const std::string& value) { Set("Host", value); }
    std::string GetHost() const { return Get("Host"); }
    void SetUserAgent(const std::string& value) { Set("User-Agent", value); }
    std::string GetUserAgent() const { return Get("User-Agent"); }

    void SetContentLength(long length);
    // -1 when the field is missing or holds no number.
    long GetContentLength() const;

    void Reset() { mFields.clear(); }
    const std::map<std::string, std::string>& GetFields() const { return mFields; }
    std::map<std::string, std::string>& GetFields() { return mFields; }

private:
    void Set(const std::string& name, const std::string& value) { mFields[name] = value; }
    std::string Get(const std::string& name) const { return mFields[name]; }

    mutable std::map<std::string, std::string> mFields;
};

// "name: value\r\n" per field in key order, no empty line after them.
std::ostream& operator<<(std::ostream& os, const HTTPHeader& header);
// Reads header lines up to and including the empty line.
std::istream& operator>>(std::istream& is, HTTPHeader& header);

}  // namespace KelNet
