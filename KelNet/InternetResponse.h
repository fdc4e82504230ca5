#pragma once

#include <string>

namespace KelNet {

// A numeric reply code and a reply text; subclasses take whole reply texts apart.
class InternetResponse {
public:
    InternetResponse() = default;
    InternetResponse(const InternetResponse&) = default;
    InternetResponse& operator=(const InternetResponse&) = default;
    virtual ~InternetResponse() = default;

    virtual bool SetResponse(const std::string& text) = 0;
    virtual void ResetResponse();

    long GetResponseCode() const { return mCode; }
    void SetResponseCode(long code) { mCode = code; }
    const std::string& GetResponseText() const { return mText; }
    void SetResponseText(const std::string& text) { mText = text; }

private:
    long mCode = 0;
    std::string mText;
};

}  // namespace KelNet
