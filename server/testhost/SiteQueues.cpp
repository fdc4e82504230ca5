/*
 * Turns each public ticket under a site's "tickets" folder into a test-service queue named "/<type
 * folder>/<ticket name>". Ticket files are collected one folder level down, sorted, and read with
 * SITE and DATA variables. Each public one is copied once into a shared ticket. The queue's
 * makeParameters callback builds a fresh parameter set from that copy on every call; when building
 * throws, it logs and answers kParametersUnavailable. The first failure ends the loop with false
 * and a message, and queues already added are not removed here.
 */
#include "SiteQueues.h"

#include "TestService.h"

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TTicket.h>
#include <tickets/DV_TUnitParameter.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TTicketFile.h>
#include <nqtypes/NQ_EException.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/testhost/SiteQueues";
// GetQueueParameters' answer when no set can be made.
constexpr VessaError kParametersUnavailable = static_cast<VessaError>(800);

// Only regular ".json" files inside subfolders are taken; files lying directly in the tickets
// folder are ignored. Sorting by full path gives a stable order, e.g. ".../a/x.json" before
// ".../b/a.json".
std::vector<std::filesystem::path> TicketFiles(const std::filesystem::path& tickets) {
    std::vector<std::filesystem::path> files;
    for (const auto& type : std::filesystem::directory_iterator(tickets)) {
        if (!type.is_directory()) continue;
        for (const auto& file : std::filesystem::directory_iterator(type.path())) {
            if (file.is_regular_file() && file.path().extension() == ".json") {
                files.push_back(file.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

bool AddSiteQueues(SOAPTest::TestService& service, const std::filesystem::path& site,
                   std::string& error) {
    InitializeParameterUnits();
    std::error_code failed;
    // The error_code form does not throw; a missing or unreadable site sets `failed` and gives the
    // same message as a missing tickets folder.
    const std::filesystem::path root = std::filesystem::canonical(site, failed);
    if (failed || !std::filesystem::is_directory(root / "tickets")) {
        error = "site: no tickets folder in " + site.string();
        return false;
    }
    TK_TTicketFileOptions options;
    options.variables["SITE"] = root.string();
    options.variables["DATA"] = service.Server().GetDataFolder().GetFullPathUTF8();
    try {
        for (const auto& file : TicketFiles(root / "tickets")) {
            TK_TTicketFile read = TK_TTicketFile::Read(file, options);
            if (!read.isPublic) continue;
            const std::string type = file.parent_path().filename().string();
            const std::string name = file.stem().string();
            // Made once: resource values are asked for here, not per request.
            auto ticket = std::make_shared<const DV_TTicket>(read.ticket);
            SOAPTest::TestQueueData data;
            data.name = NQ_TString(name).U16();
            data.type = NQ_TString(type).U16();
            // The lambda holds its own shared_ptr, so the ticket lives as long as the callback
            // does.
            data.makeParameters = [ticket](Vessa::ParametersPtr& parameters) {
                try {
                    parameters = boost::make_shared<DV_TParameters>(*ticket);
                    return kNoError;
                } catch (const NQ_EException& e) {
                    KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                                          "No parameter set for the queue: %s", e.what());
                    parameters.reset();
                    return kParametersUnavailable;
                }
            };
            // A name that is already taken stops the whole add; tickets later in the sorted order
            // are not read.
            if (!service.Database().AddTestQueue("/" + type + "/" + name, data)) {
                error = "site: the queue /" + type + "/" + name + " exists already";
                return false;
            }
        }
    } catch (const NQ_EException& e) {
        error = std::string("site: ") + e.what();
        return false;
    } catch (const std::filesystem::filesystem_error& e) {
        error = std::string("site: ") + e.what();
        return false;
    }
    return true;
}
