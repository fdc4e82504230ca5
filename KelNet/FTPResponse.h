#pragma once

#include <KelNet/InternetResponse.h>

#include <string>

namespace KelNet {

// One FTP reply: the code and the text after the first blank of its first line come from the
// base; the reply data is the whole reply as received, every line with its line end.
class FTPResponse : public InternetResponse {
public:
    FTPResponse() = default;
    // Runs SetResponse on the text.
    explicit FTPResponse(const std::string& text);
    FTPResponse(const FTPResponse&) = default;
    FTPResponse& operator=(const FTPResponse&) = default;
    ~FTPResponse() override;

    // Code: the number before the first blank; text: what follows it up to the line end. A
    // text without a blank leaves code and text as they are. Always true.
    bool SetResponse(const std::string& text) override;
    void ResetResponse() override;

    bool CommandOK() const { return GetResponseCode() == 200; }
    const std::string& GetResponseData() const { return mData; }

private:
    std::string mData;
};

// Whether the text read so far holds a whole reply: single-line, or a "ddd-" reply whose last
// non-empty line starts with the same code and a blank.
bool IsCompleteFTPReply(const std::string& text);

}  // namespace KelNet
