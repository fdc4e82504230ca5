#pragma once

#include <cstdint>
#include <string>

namespace KelNet {

class FTPConnection;

// What a notification reports: a text (address, command line or remote path) and, for
// transfers, byte counts.
struct ProgressInfo {
    ProgressInfo() = default;
    ProgressInfo(const std::string& text, std::uint64_t total, std::uint64_t done)
        : text(text), total(total), done(done) {}

    std::string text;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
};

// Event codes of FTPNotifier::Notify. Only the per-chunk progress events are throttled.
enum FTPNotifyEvent : int {
    kFTPEventConnecting = 0,
    kFTPEventConnected = 1,
    kFTPEventDisconnected = 2,
    kFTPEventSendProgress = 3,
    kFTPEventReceiveProgress = 4,
    kFTPEventSendDone = 5,
    kFTPEventSendFailed = 6,
    kFTPEventReceiveDone = 7,
    kFTPEventReceiveFailed = 8,
    kFTPEventSendStarted = 11,
    kFTPEventReceiveStarted = 12,
    kFTPEventDisconnecting = 13,
    kFTPEventOpeningDataConnection = 14,
    kFTPEventClosingDataConnection = 15,
    kFTPEventDataConnectionOpened = 16,
    kFTPEventDataConnectionClosed = 17,
    kFTPEventDataConnectionAborted = 18,
    kFTPEventDataConnectionError = 19,
    kFTPEventCommandSent = 20,
    kFTPEventReplyReceived = 21,
    kFTPEventUnsolicitedText = 22,
};

// Receives the events of a connection on the thread that runs the operation.
class FTPNotifier {
public:
    virtual ~FTPNotifier() = default;
    virtual void Notify(FTPConnection* connection, int event, const ProgressInfo& info) = 0;
};

}  // namespace KelNet
