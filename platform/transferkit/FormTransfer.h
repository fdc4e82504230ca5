#pragma once

#include <memory>
#include <string>

namespace transferkit {

// An HTML form upload component (multipart/form-data): text fields and files are collected,
// then posted to a URL and the answer received before Upload returns. Notifications arrive on
// the calling thread inside Upload; a notification that throws aborts the upload and its
// exception leaves Upload. Uses no proxy, follows no redirect, always checks certificates.
class FormTransfer {
public:
    // Time-out of a new component, in seconds.
    static constexpr unsigned long kDefaultTimeoutSeconds = 300;

    // A plain component speaks http only; a secure one http and https.
    explicit FormTransfer(bool secure);
    FormTransfer(const FormTransfer&) = delete;
    FormTransfer& operator=(const FormTransfer&) = delete;
    virtual ~FormTransfer();

    bool IsSecure() const;

    // A file field; the file is read when the form is sent. 0 on success, else an error code.
    int AddFile(const std::string& name, const std::string& path);
    // A text field. 0 on success, else an error code.
    int AddFormVar(const std::string& name, const std::string& text);
    // Discards the collected fields and the previous answer; the time-out stays.
    void Reset();

    // Limit for a whole upload in seconds; 0 means none.
    void SetTimeout(unsigned long seconds);
    unsigned long GetTimeout() const;

    // Posts the form. 0 on success, else an error code (LastErrorText gives its text).
    // An HTTP error status is an answer, not a failure.
    int Upload(const std::string& url);
    // Text of the error of the last failed call; empty after a success.
    const std::string& LastErrorText() const;

    // The answer, as for HttpTransfer.
    const std::string& StatusLine() const;
    const std::string& HeaderLines() const;
    const std::string& Body() const;

protected:
    // The connection is made and the request is about to go out.
    virtual void OnConnected() {}
    // Whole percent of the form sent; each value once, 100 exactly once.
    virtual void OnUploadProgress(int /*percent*/) {}
    // The answer starts arriving (direction 1) ...
    virtual void OnStartTransfer(int /*direction*/) {}
    // ... and has fully arrived.
    virtual void OnEndTransfer(int /*direction*/) {}
    // Status texts of the TLS layer (secure only).
    virtual void OnSSLStatus(const std::string& /*message*/) {}

private:
    class Session;
    std::unique_ptr<Session> mSession;
};

// The plain component.
class WebUpload : public FormTransfer {
public:
    WebUpload() : FormTransfer(false) {}
};

// The secure component.
class WebUploadS : public FormTransfer {
public:
    WebUploadS() : FormTransfer(true) {}
};

}  // namespace transferkit
