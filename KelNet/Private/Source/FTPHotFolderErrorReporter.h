// Receives the FTP hot folder's failure reports; supplied by whoever creates the processor.
#pragma once

#include <string>

namespace KelNet {

class FTPHotFolderErrorReporter {
public:
    virtual ~FTPHotFolderErrorReporter() = default;
    // `isPlaceholderText`: `text` is one of the fixed texts, whose "__SERVER__" stands for
    // the server; otherwise it is the failure's own message. Called on the thread of the
    // check that failed.
    virtual void ReportError(const std::string& text, bool isPlaceholderText) = 0;
};

}  // namespace KelNet
