// dovel-testhost: the job service's real front over the test model, with the server's own
// parts installed as far as they exist: with --logon the server's access rights, checked at
// the LogonServer of the installation that NQ_SERVER and NQ_LOCATOR_PORT name; with --database
// also the server's job database, booted from that installation. See README.md.
#include "SiteQueues.h"
#include "TestServerProgram.h"

#include <core/DV_TAccessRights.h>
#include <core/DV_TProxies.h>
#include <database/DV_TDatabase.h>
#include <database/DV_THistory.h>

#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecURL.h>
#include <NQLocalization/Loc.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

enum class Rights { kTest, kLogon, kLogonOpen };

// The localisation databases, in the order the server adds them at start-up.
constexpr const char* kLocalizationDatabases[] = {
    "editormonitor", "monitor", "dovel", "tasks", "taskgroups", "todolist", "workflowtasks"};

void AddLocalizationDatabases() {
    for (const char* name : kLocalizationDatabases) Loc::Instance().AddDatabase(NQ_TString(name));
}

// The server's job database as start-up makes it: its limit and spool folder from the
// configuration, booted before the front accepts, following the installation's events.
std::unique_ptr<DV_TDatabase> MakeServerDatabase() {
    const NQ_TTree configuration = ReadServerConfiguration();
    const uint32_t maximum = ReadPoolSetting(configuration, NQ_TString("MaxNumberOfJobs"), 0);
    std::optional<NQ_TURL> spool;
    if (const auto* url = configuration[NQ_TString("SpoolFolder")].TryCast<NQ_TURL>()) spool = *url;
    auto database = std::make_unique<DV_TDatabase>(maximum, spool);
    database->InstallEventListener();
    return database;
}

// The parameter assistant as start-up makes it, from the same configuration.
std::unique_ptr<DV_THistory> MakeServerHistory() {
    const NQ_TTree configuration = ReadServerConfiguration();
    bool on = false;
    if (const auto* value = configuration[NQ_TString("ParameterAssistant")].TryCast<NQ_TBool>())
        on = value->Value();
    const uint32_t maximum =
        ReadPoolSetting(configuration, NQ_TString("dv.max.history.results"), 5000);
    return std::make_unique<DV_THistory>(on, maximum);
}

// The local folders of the database's job containers.
std::vector<KelSys::FileSpecURL> ContainerFolders(const DV_TDatabase& database) {
    std::vector<KelSys::FileSpecURL> folders;
    for (const auto& container : database.GetJobContainers()) {
        const auto* local = container.description["URLtoLocalString"].TryCast<NQ_TString>();
        if (local == nullptr || local->Empty()) continue;
        folders.push_back(KelSys::FileSpecURL::FromFileSpec(KelSys::FileSpec(local->Utf8(), true)));
    }
    return folders;
}

}  // namespace

int main(int argc, char** argv) {
    Rights rights = Rights::kTest;
    bool withDatabase = false;
    DV_TAccessRights* installed = nullptr;  // owned by the job service
    // Outlives the job service, which uses it until it is uninstalled.
    std::unique_ptr<DV_TDatabase> database;
    std::unique_ptr<DV_THistory> history;
    std::string site;

    SOAPTest::TestServerProgram program;
    program.name = "dovel-testhost";
    program.usage = "[--logon | --logon-open] [--database | --site DIR]";
    program.parseOption = [&](int& i, int count, char** arguments) {
        const std::string argument = arguments[i];
        if (argument == "--logon") {
            rights = Rights::kLogon;
        } else if (argument == "--logon-open") {
            rights = Rights::kLogonOpen;
        } else if (argument == "--database") {
            withDatabase = true;
        } else if (argument == "--site" && i + 1 < count) {
            site = arguments[++i];
        } else {
            return false;
        }
        return true;
    };
    program.makeRights = [&]() -> Vessa::SOAPAccessRights* {
        // The server installs its own rights with its database.
        if (withDatabase && rights == Rights::kTest) rights = Rights::kLogon;
        if (rights == Rights::kTest) return nullptr;
        // The pools first, as the server builds them before its rights.
        try {
            DV_TProxies::Instance();
        } catch (const NQ_EException& e) {
            throw std::runtime_error("the workflow installation cannot be reached: " +
                                     e.NQ_Message().Utf8());
        }
        installed = new DV_TAccessRights(rights == Rights::kLogon);
        return installed;
    };
    program.makeDatabase = [&]() -> Vessa::Database* {
        if (!withDatabase) return nullptr;
        AddLocalizationDatabases();
        database = MakeServerDatabase();
        return database.get();
    };
    program.makeAccessor = [&]() -> KelTrackParametersAccessor* {
        if (!withDatabase) return nullptr;
        history = MakeServerHistory();
        return history.get();
    };
    program.dataFolders = [&]() -> std::vector<KelSys::FileSpecURL> {
        if (!database) return {};
        return ContainerFolders(*database);
    };
    program.prepare = [&](SOAPTest::TestService& service, std::string& error) {
        if (site.empty()) return true;
        AddLocalizationDatabases();
        if (withDatabase) {
            error = "--site serves the test model's queues and cannot go with --database";
            return false;
        }
        return AddSiteQueues(service, site, error);
    };
    program.control = [&](SOAPTest::TestService&,
                          const nlohmann::json& command) -> std::optional<nlohmann::json> {
        if (command.value("cmd", std::string()) != "logon-sessions") return std::nullopt;
        if (installed == nullptr) {
            return nlohmann::json{{"ok", false}, {"error", "start with --logon"}};
        }
        return nlohmann::json{{"ok", true}, {"sessions", installed->GetSessionCount()}};
    };
    program.stopSummary = [&](SOAPTest::TestService& service) -> std::string {
        // The front has stopped: no event is applied any more while the contexts go.
        if (database) database->UninstallEventListener();
        if (installed == nullptr) return std::string();
        return "logon sessions left " + std::to_string(installed->GetSessionCount());
    };
    return SOAPTest::RunTestServerProgram(program, argc, argv);
}
