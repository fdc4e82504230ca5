// Workers ask for URLs and place holders while the containers change and the maintenance
// thread runs; the stop ends the maintenance pause at once.
#include "ServiceObjectFixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace AppTest {
namespace {

TEST(ServiceObjectConcurrency, WorkersContainerChangesAndMaintenanceShareTheFolders) {
    TempTree tree;
    const fs::path upload = tree.Folder("containers/production/spool");
    DV_TSOAPServer::MaintenanceTimes times;
    // A one-millisecond purge interval keeps the maintenance thread's pauses short, so its passes
    // overlap the workers' calls and the container changes below.
    times.purgeInterval = std::chrono::milliseconds(1);
    times.sweepInterval = std::chrono::seconds(0);
    auto service = std::make_shared<DV_TSOAPServer>(nullptr, 0, DV_TSOAPServer::Modes(), times);
    service->SetUploadFolder(FolderURL(upload));
    const auto containers =
        std::vector{Container("Production", tree.Root() / "containers/production")};

    std::atomic<int> placeHolders{0};
    std::vector<std::thread> workers;
    // Four workers each make 200 calls. A place holder is made whenever i is a multiple of 20 (0,
    // 20, …, 180), which is 10 per worker and 40 in all, as checked after the join.
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                service->GetURLs(
                    Spec(upload / ("w" + std::to_string(w) + "-" + std::to_string(i))));
                if (i % 20 == 0) {
                    const KelSys::FileSpec holder =
                        service->CreateSubmitJobPlaceHolder(Spec(upload, true));
                    if (holder.IsValid() && service->IsSubmitPlaceHolder(holder)) ++placeHolders;
                }
                service->GetSpoolFolders(nullptr);
            }
        });
    }
    // The main thread switches between one container (odd i) and none (even i) while the workers
    // ask for URLs and spool folders.
    for (int i = 0; i < 100; ++i) {
        service->SetDataFolders(i % 2 ? containers : DV_TSOAPServer::JobContainers());
        service->GetDataFolders();
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(placeHolders.load(), 40);

    const auto before = std::chrono::steady_clock::now();
    // Dropping the only owner destroys the service, and its destruction has to end the maintenance
    // pause rather than sleep it out.
    service.reset();
    // Far below the default pause of one minute.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

}  // namespace
}  // namespace AppTest
