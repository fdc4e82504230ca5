#pragma once

#include <KelNet/HTTPResponse.h>

#include <memory>
#include <string>

namespace KelSys {
class FileSpec;
class StatusReporting;
}  // namespace KelSys

namespace KelNet {

class FormUploadImp;

// Sends text fields and files to a web server as an HTML form does (multipart/form-data) and
// returns the answer. Copying hands the collected form over: the source may then only be
// destroyed or assigned to. One caller at a time.
class FormUpload {
public:
    // A secure upload also speaks https and always checks the server's certificate,
    // whatever certificateFlag says.
    explicit FormUpload(bool secure = false, bool certificateFlag = false);
    FormUpload(FormUpload& other);
    FormUpload& operator=(FormUpload& other);
    virtual ~FormUpload();

    // Not owned; null stops the progress reports. Called on the uploading thread.
    void SetStatusReporter(KelSys::StatusReporting* reporter);
    void AddFormVariable(const std::string& name, const std::string& value);
    // Left out silently unless the FileSpec is valid and has a path.
    void AddFileVariable(const std::string& name, const KelSys::FileSpec& file);
    // Limit for a whole upload in seconds; 0 means none.
    void SetTimeout(unsigned long timeout);
    unsigned long GetTimeout() const;
    // The answer of any status. A failed upload throws ErrorException named
    // "<code> Error uploading: <text>".
    HTTPResponse Upload(const std::string& url);
    // Discards the collected variables.
    void Reset();

private:
    // Throws NoObjectException once the implementation was handed over.
    FormUploadImp& Imp() const;

    std::unique_ptr<FormUploadImp> mImp;
};

}  // namespace KelNet
