// Helpers of the hot-folder tests: a recording item policy and error reporter, a factory of
// real FTP connections, the local tree as a map and checks run the way the framework runs them.
#pragma once

#include "FTPConnectionFactory.h"
#include "FTPHotFolderErrorReporter.h"
#include "FTPHotFolderProcessor.h"
#include "FTPTestSupport.h"

#include <KelNet/Exception.h>
#include <hotfolder/Manager.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hftest {

using HotFolder::Manager;

// Answers with fixed actions (or functions) and records what it was offered.
class RecordingPolicy : public Manager::ItemPolicy {
public:
    Manager::ItemAction FoundItem(const HotFolder::ProcessorItemInfo&) override {
        std::function<Manager::ItemAction()> decide;
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mOffers;
            decide = onItem;
        }
        mChanged.notify_all();
        return decide ? decide() : itemAction;
    }
    Manager::ItemAction FoundItemAsFile(const HotFolder::ProcessorItemInfo&,
                                        const KelSys::FileSpec& file) override {
        std::lock_guard<std::mutex> guard(mLock);
        mFiles.push_back(file.GetPath());
        return fileAction;
    }

    int Offers() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mOffers;
    }
    std::vector<std::filesystem::path> Files() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mFiles;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mLock);
        mOffers = 0;
        mFiles.clear();
    }

    // Set before the checks run.
    Manager::ItemAction itemAction = Manager::kFetch;
    Manager::ItemAction fileAction = Manager::kFetch;
    std::function<Manager::ItemAction()> onItem;

private:
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    int mOffers = 0;
    std::vector<std::filesystem::path> mFiles;
};

class RecordingReporter : public KelNet::FTPHotFolderErrorReporter {
public:
    void ReportError(const std::string& text, bool isPlaceholderText) override {
        std::lock_guard<std::mutex> guard(mLock);
        mReports.emplace_back(text, isPlaceholderText);
    }
    std::vector<std::pair<std::string, bool>> Reports() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mReports;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mLock);
        mReports.clear();
    }

private:
    mutable std::mutex mLock;
    std::vector<std::pair<std::string, bool>> mReports;
};

// Connections that speak FTP (for real servers).
class RealConnectionFactory : public KelNet::FTPConnectionFactory {
public:
    std::shared_ptr<KelNet::FTPConnection> CreateConnection(KelNet::FTPNotifier* notifier,
                                                            std::uint32_t timeout) override {
        return std::make_shared<KelNet::FTPConnection>(notifier, timeout);
    }
};

// Every entry under `root` by its relative path: a file's content, "<folder>" for a folder.
inline std::map<std::string, std::string> TreeOf(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        entries[relative] = entry.is_directory() ? "<folder>" : ftptest::ReadFile(entry.path());
    }
    return entries;
}

// Both checks at `t`, as the framework calls them; the names of what they threw ("" none).
struct CheckResult {
    std::string newFiles;
    std::string monitored;
};

inline CheckResult RunChecks(KelNet::FTPHotFolderProcessor& processor, unsigned t) {
    CheckResult result;
    try {
        processor.CheckForNewFiles(t);
    } catch (const KelNet::Exception& e) {
        result.newFiles = e.name();
    }
    try {
        processor.ProcessMonitoredFiles(t);
    } catch (const KelNet::Exception& e) {
        result.monitored = e.name();
    }
    return result;
}

}  // namespace hftest
