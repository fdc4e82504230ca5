// The whole job service over the test model, on a free loopback port: database, rights and
// service object installed as the server program installs them, and taken down in order.
#pragma once

#include "TestAccessRights.h"
#include "TestJobModel.h"
#include "TestSOAPServer.h"

#include <VessaSOAPServer/KelTrackParametersAccessor.h>

#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <string>

namespace SOAPTest {

class TestService {
public:
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: a free port
        std::size_t workers = Vessa::SOAPServer::kDefaultWorkers;
        // Installed with the database when set; not owned.
        KelTrackParametersAccessor* accessor = nullptr;
        // Installed in place of the test rights when set (the job service owns it); the
        // service then has no TestAccessRights.
        Vessa::SOAPAccessRights* rights = nullptr;
        // Installed in place of the test database when set; not owned, and must outlive the
        // service. The test database then stays empty and uninstalled.
        Vessa::Database* database = nullptr;
        // The data folders the front serves in place of the service's own, when set.
        std::function<std::vector<KelSys::FileSpecURL>()> dataFolders;
    };

    TestService();
    explicit TestService(const Options& options);
    // Stops the front, drops the contexts (logging them out), uninstalls and destroys.
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    TestDatabase& Database() { return *database_; }
    // Only while HasTestRights().
    TestAccessRights& Rights() { return *rights_; }
    bool HasTestRights() const { return rights_ != nullptr; }
    TestSOAPServer& Server() { return *server_; }
    std::uint16_t Port() const { return port_; }
    bool IsRunning() const { return server_ && server_->IsRunning(); }

    // Ends the service early (as the destructor does); idempotent.
    void Stop();

private:
    std::unique_ptr<TestDatabase> database_;
    TestAccessRights* rights_;  // owned by the job service; null with other rights
    std::unique_ptr<TestSOAPServer> server_;
    std::uint16_t port_ = 0;
    bool stopped_ = false;
};

}  // namespace SOAPTest
