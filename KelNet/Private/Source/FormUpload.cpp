/*
 * Sends an HTTP form upload through a transferkit component and returns the server's reply as an
 * HTTPResponse. FormUpload holds a FormUploadImp, which is either the plain or the secure version,
 * and forwards each call to it. FormUploadImpWith holds the kit, and ReportingKit turns the kit's
 * notifications into progress on the status reporter stored in that FormUploadImp. Copying or
 * assigning a FormUpload moves its implementation out of the source, and any later call on the
 * source throws NoObjectException.
 */
#include <KelNet/FormUpload.h>

#include <KelNet/Exception.h>

#include <KelSys/FileSpec.h>
#include <KelSys/StatusReporting.h>

#include <transferkit/FormTransfer.h>

#include <iostream>
#include <string>

namespace KelNet {

// Copying is deleted because the kit inside keeps a reference to this object, and a copy would
// report to the wrong owner.
class FormUploadImp {
public:
    FormUploadImp() = default;
    FormUploadImp(const FormUploadImp&) = delete;
    FormUploadImp& operator=(const FormUploadImp&) = delete;
    virtual ~FormUploadImp() = default;

    virtual void AddFormVariable(const std::string& name, const std::string& value) = 0;
    virtual void AddFileVariable(const std::string& name, const KelSys::FileSpec& file) = 0;
    virtual void SetTimeout(unsigned long timeout) = 0;
    virtual unsigned long GetTimeout() const = 0;
    virtual HTTPResponse Upload(const std::string& url) = 0;
    virtual void Reset() = 0;

    void SetStatusReporter(KelSys::StatusReporting* reporter) { mReporter = reporter; }
    KelSys::StatusReporting* GetStatusReporter() const { return mReporter; }

private:
    // The reporter is not owned. It may be null, and each Report function then returns at once.
    KelSys::StatusReporting* mReporter = nullptr;
};

namespace {

// Progress over three units: sending the form fills 0 to 1, the wait after the last byte
// went out 1 to 2, and receiving the answer 2 to 3.
void ReportConnected(KelSys::StatusReporting* reporter) {
    if (reporter == nullptr) return;
    reporter->ProgressInitialize(3.0);
    reporter->BeginProgressMap(0.0, 1.0);
}

void ReportUploadProgress(KelSys::StatusReporting* reporter, int percent) {
    if (reporter == nullptr) return;
    // At 100 percent the send segment is closed and the 1 to 2 wait segment opens in busy mode,
    // until OnStartTransfer moves to the 2 to 3 segment.
    if (percent == 100) {
        reporter->ProgressFinalize();
        reporter->EndProgressMap(false);
        reporter->BeginProgressMap(1.0, 2.0);
        reporter->ProgressBusy();
        return;
    }
    // Percent updates are reported on a 0 to 100 scale, which is set up on the first update.
    if (!reporter->IsProgressing()) reporter->ProgressInitialize(100.0);
    reporter->ProgressUpdate(static_cast<double>(percent));
}

void ReportStartTransfer(KelSys::StatusReporting* reporter) {
    if (reporter == nullptr) return;
    reporter->EndProgressMap(false);
    reporter->BeginProgressMap(2.0, 3.0);
    reporter->ProgressBusy();
}

void ReportEndTransfer(KelSys::StatusReporting* reporter) {
    if (reporter == nullptr) return;
    reporter->EndProgressMap(false);
    reporter->ProgressFinalize();
}

void AddFile(transferkit::FormTransfer& kit, const std::string& name,
             const KelSys::FileSpec& file) {
    // An invalid file, or one with no UTF-8 path, is skipped without an error, so the form goes
    // out without that field.
    if (!file.IsValid()) return;
    const std::string path = file.GetFullPathUTF8();
    if (path.empty()) return;
    kit.AddFile(name, path);
}

HTTPResponse UploadWith(transferkit::FormTransfer& kit, const std::string& url) {
    const int code = kit.Upload(url);
    // Any non-zero kit code throws ErrorException carrying that code, with a name such as "404
    // Error uploading: " plus the kit's error text.
    if (code != 0) {
        const std::string name = std::to_string(code) + " Error uploading: " + kit.LastErrorText();
        throw ErrorException(code, name.c_str());
    }
    std::string text;
    // The raw reply is rebuilt as status line, headers, a blank CRLF and the body, which is the
    // text HTTPResponse is built from.
    if (!kit.StatusLine().empty()) text.append(kit.StatusLine()).append("\r\n");
    text.append(kit.HeaderLines());
    text.append("\r\n");
    text.append(kit.Body());
    return HTTPResponse(text);
}

}  // namespace

// A kit component whose notifications drive the owner's status reporter.
template <class Kit>
class ReportingKit : public Kit {
public:
    // Only the reference is stored. The reporter is read each time a notification arrives, so
    // SetStatusReporter takes effect during an upload too.
    explicit ReportingKit(FormUploadImp& owner) : mOwner(owner) {}

protected:
    void OnConnected() override { ReportConnected(mOwner.GetStatusReporter()); }
    void OnUploadProgress(int percent) override {
        ReportUploadProgress(mOwner.GetStatusReporter(), percent);
    }
    void OnStartTransfer(int /*direction*/) override {
        ReportStartTransfer(mOwner.GetStatusReporter());
    }
    void OnEndTransfer(int /*direction*/) override {
        ReportEndTransfer(mOwner.GetStatusReporter());
    }

private:
    FormUploadImp& mOwner;
};

// The plain kit component.
class WebUploadImp : public ReportingKit<transferkit::WebUpload> {
public:
    using ReportingKit::ReportingKit;
};

// The secure kit component.
class WebUploadImpSecure : public ReportingKit<transferkit::WebUploadS> {
public:
    WebUploadImpSecure(FormUploadImp& owner, bool certificateFlag)
        : ReportingKit(owner), mCertificateFlag(certificateFlag) {}

    // Kept for the caller's information only: the kit's own verification always decides.
    bool GetCertificateFlag() const { return mCertificateFlag; }

protected:
    // SSL status messages go to standard output and not to the status reporter.
    void OnSSLStatus(const std::string& message) override { std::cout << message << std::endl; }

private:
    bool mCertificateFlag;
};

namespace {

template <class Kit>
class FormUploadImpWith : public FormUploadImp {
public:
    // The kit gets this owner first, followed by any extra arguments, such as the secure kit's
    // certificate flag. The FormUploadImp base is built before mKit, so the reference it gets is
    // already valid.
    template <class... Args>
    explicit FormUploadImpWith(Args... args) : mKit(*this, args...) {}

    void AddFormVariable(const std::string& name, const std::string& value) override {
        mKit.AddFormVar(name, value);
    }
    void AddFileVariable(const std::string& name, const KelSys::FileSpec& file) override {
        AddFile(mKit, name, file);
    }
    void SetTimeout(unsigned long timeout) override { mKit.SetTimeout(timeout); }
    unsigned long GetTimeout() const override { return mKit.GetTimeout(); }
    HTTPResponse Upload(const std::string& url) override { return UploadWith(mKit, url); }
    void Reset() override { mKit.Reset(); }

private:
    Kit mKit;
};

}  // namespace

class FormUploadImpInsecure : public FormUploadImpWith<WebUploadImp> {
public:
    FormUploadImpInsecure() = default;
};

class FormUploadImpSecure : public FormUploadImpWith<WebUploadImpSecure> {
public:
    explicit FormUploadImpSecure(bool certificateFlag)
        : FormUploadImpWith<WebUploadImpSecure>(certificateFlag) {}
};

// The certificate flag is ignored for a plain upload.
FormUpload::FormUpload(bool secure, bool certificateFlag) {
    if (secure)
        mImp = std::make_unique<FormUploadImpSecure>(certificateFlag);
    else
        mImp = std::make_unique<FormUploadImpInsecure>();
}

FormUploadImp& FormUpload::Imp() const {
    // mImp is empty only after another FormUpload took it over by copy or assignment.
    if (!mImp) throw NoObjectException("FormUpload was handed over");
    return *mImp;
}

// Despite the copy signature, this moves the implementation, leaving other empty.
FormUpload::FormUpload(FormUpload& other) : mImp(std::move(other.mImp)) {}

// Assigning to itself keeps the implementation; any other source is left empty.
FormUpload& FormUpload::operator=(FormUpload& other) {
    if (this != &other) mImp = std::move(other.mImp);
    return *this;
}

FormUpload::~FormUpload() = default;

void FormUpload::SetStatusReporter(KelSys::StatusReporting* reporter) {
    Imp().SetStatusReporter(reporter);
}

void FormUpload::AddFormVariable(const std::string& name, const std::string& value) {
    Imp().AddFormVariable(name, value);
}

void FormUpload::AddFileVariable(const std::string& name, const KelSys::FileSpec& file) {
    Imp().AddFileVariable(name, file);
}

void FormUpload::SetTimeout(unsigned long timeout) {
    Imp().SetTimeout(timeout);
}

unsigned long FormUpload::GetTimeout() const {
    return Imp().GetTimeout();
}

HTTPResponse FormUpload::Upload(const std::string& url) {
    return Imp().Upload(url);
}

void FormUpload::Reset() {
    Imp().Reset();
}

}  // namespace KelNet
