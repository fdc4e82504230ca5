/*
 * Builds the whole job service in one order and takes it down in the reverse order. The
 * constructor sets the rights, then installs the database and accessor, then starts the server,
 * records its port and only then accepts connections. Stop undoes all of this once, for the
 * destructor or an early caller.
 */
#include "TestService.h"

#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <stdexcept>

namespace SOAPTest {

TestService::TestService() : TestService(Options()) {}

TestService::TestService(const Options& options)
    : database_(std::make_unique<TestDatabase>()),
      rights_(options.rights == nullptr ? new TestAccessRights() : nullptr) {
    if (rights_ != nullptr) {
        Vessa::SetAccessRights(rights_);
    } else {
        Vessa::SetAccessRights(options.rights);
    }
    Vessa::InstallVessaDatabase(options.database != nullptr ? options.database : database_.get(),
                                options.accessor);
    server_ = std::make_unique<TestSOAPServer>(
        KelNet::InternetAddress(options.address, options.port), options.workers);
    if (options.dataFolders) server_->SetDataFolderSource(options.dataFolders);
    // A throwing constructor gets no destructor call, so the installs made so far are undone here
    // before the exception leaves.
    if (!server_->IsRunning() || !Vessa::InstallSOAPServer(server_.get())) {
        server_.reset();
        Vessa::UninstallVessaDatabase();
        Vessa::SetAccessRights(nullptr);
        throw std::runtime_error("the job service could not start");
    }
    // Read after binding, so a requested port of 0 yields the port that was actually taken.
    port_ = server_->GetListeningAddress().GetHostPort();
    server_->StartAccepting();
}

TestService::~TestService() {
    Stop();
}

void TestService::Stop() {
    if (stopped_) return;
    stopped_ = true;
    // Accepting stops first and the server is uninstalled before the database and rights it was
    // installed over.
    server_->StopAccepting();
    Vessa::UninstallSOAPServer();
    server_.reset();
    Vessa::UninstallVessaDatabase();
    database_.reset();
    Vessa::SetAccessRights(nullptr);
}

}  // namespace SOAPTest
