// Helpers of the FTP client tests: a recording notifier, a clock the test moves, files.
#pragma once

#include <KelNet/FTPConnection.h>
#include <KelNet/FTPConnectionImp.h>
#include <KelNet/FTPNotifier.h>

#include "TestFiles.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ftptest {

// Hang guard of every reply and data wait in the tests.
constexpr std::uint32_t kTestTimeoutMs = 30000;

// One notification, with the ProgressInfo stored by value.
struct Event {
    int code;
    KelNet::ProgressInfo info;
};

// Every access holds mLock, and Events returns a copy, so a test can read while notifications are
// still arriving.
class RecordingNotifier : public KelNet::FTPNotifier {
public:
    void Notify(KelNet::FTPConnection*, int event, const KelNet::ProgressInfo& info) override {
        std::lock_guard<std::mutex> lock(mLock);
        mEvents.push_back({event, info});
    }
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mEvents;
    }
    // The codes without the command and reply events (20, 21).
    std::vector<int> TransferCodes() const {
        // Keeps arrival order.
        std::vector<int> codes;
        for (const auto& e : Events())
            if (e.code != KelNet::kFTPEventCommandSent && e.code != KelNet::kFTPEventReplyReceived)
                codes.push_back(e.code);
        return codes;
    }
    // The info.text of each event with this code, in arrival order.
    std::vector<std::string> Texts(int code) const {
        std::vector<std::string> texts;
        for (const auto& e : Events())
            if (e.code == code) texts.push_back(e.info.text);
        return texts;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mLock);
        mEvents.clear();
    }

private:
    mutable std::mutex mLock;
    std::vector<Event> mEvents;
};

// The reference dynamic_cast throws std::bad_cast if the connection's imp is not an
// FTPConnectionImp.
inline KelNet::FTPConnectionImp& ImpOf(KelNet::FTPConnection& connection) {
    return dynamic_cast<KelNet::FTPConnectionImp&>(*connection.GetImp());
}

// A clock that stands still unless the test moves it.
struct ManualClock {
    // The shared counter outlives this struct inside the clock function; a test moves time by
    // storing into now, which starts at 1000.
    std::shared_ptr<std::atomic<std::uint32_t>> now =
        std::make_shared<std::atomic<std::uint32_t>>(1000);
    KelNet::FTPConnectionImp::Clock Function() const {
        auto value = now;
        // Captures the shared_ptr, so every read sees the test's latest store.
        return [value] { return value->load(); };
    }
};

using testsupport::Pattern;
using testsupport::Sha256OfFile;
using testsupport::TempDir;

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file as bytes; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // Truncates any existing file.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace ftptest
