// dovel-testhost: the job service's real front over the test model, with the server's own
// parts installed as far as they exist: with --logon the server's access rights, checked at
// the LogonServer of the installation that NQ_SERVER and NQ_LOCATOR_PORT name. See README.md.
#include "TestServerProgram.h"

#include <core/DV_TAccessRights.h>
#include <core/DV_TProxies.h>

#include <nqtypes/NQ_EException.h>

#include <stdexcept>
#include <string>

namespace {

enum class Rights { kTest, kLogon, kLogonOpen };

}  // namespace

int main(int argc, char** argv) {
    Rights rights = Rights::kTest;
    DV_TAccessRights* installed = nullptr;  // owned by the job service

    SOAPTest::TestServerProgram program;
    program.name = "dovel-testhost";
    program.usage = "[--logon | --logon-open]";
    program.parseOption = [&](int& i, int, char** arguments) {
        const std::string argument = arguments[i];
        if (argument == "--logon") {
            rights = Rights::kLogon;
        } else if (argument == "--logon-open") {
            rights = Rights::kLogonOpen;
        } else {
            return false;
        }
        return true;
    };
    program.makeRights = [&]() -> Vessa::SOAPAccessRights* {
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
    program.control = [&](SOAPTest::TestService&,
                          const nlohmann::json& command) -> std::optional<nlohmann::json> {
        if (command.value("cmd", std::string()) != "logon-sessions") return std::nullopt;
        if (installed == nullptr) {
            return nlohmann::json{{"ok", false}, {"error", "start with --logon"}};
        }
        return nlohmann::json{{"ok", true}, {"sessions", installed->GetSessionCount()}};
    };
    program.stopSummary = [&](SOAPTest::TestService& service) -> std::string {
        if (installed == nullptr) return std::string();
        return "logon sessions left " + std::to_string(installed->GetSessionCount());
    };
    return SOAPTest::RunTestServerProgram(program, argc, argv);
}
