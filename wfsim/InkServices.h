#pragma once

#include <wfsim/SimService.h>

#include <nqtypes/NQ_TArray.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace WorkflowSim {

class Simulator;

// "FileServer": "Query" answers a file's inks: from a sidecar "<file>.inks.json", else from
// a scan of a PDF's separations, else the four process inks.
class FileService : public SimService {
public:
    static constexpr uintmax_t kMaxScanBytes = uintmax_t(64) << 20;
    static constexpr size_t kMaxInks = 256;
    static constexpr size_t kMaxInkNameBytes = 127;

    explicit FileService(Simulator& simulator) : mSimulator(simulator) {}

    const char* Name() const override { return "FileServer"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;

    // The separation names of a PDF's bytes ("/Separation /Name", DeviceN names, "#xx"
    // decoded), then the process inks when DeviceCMYK is used; in order, without repeats.
    static std::vector<std::string> ScanPdfInks(std::string_view pdf);
    static NQ_TArray InksOf(const std::filesystem::path& file, const Simulator* simulator);

private:
    Simulator& mSimulator;
};

// "NQCMS": ink display names and back, from the ink books of the site's inks.json.
class NqcmsService : public SimService {
public:
    explicit NqcmsService(Simulator& simulator);

    const char* Name() const override { return "NQCMS"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;

    // "name (book)", or the name for a bookless ink; the inverse splits it again.
    static std::string DisplayName(const std::string& book, const std::string& name);
    std::pair<std::string, std::string> BookAndName(const std::string& display) const;

private:
    std::map<std::string, std::vector<std::string>> mBooks;
};

// "WFMgr": "CalcPPValues" (resource paths of a ticket's public parameters, from the site's
// resources.json) and the request-filled pick lists ("GetOutputDevices").
class WfmgrService : public SimService {
public:
    explicit WfmgrService(Simulator& simulator);

    const char* Name() const override { return "WFMgr"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;

private:
    NQ_TDict mResources;      // resource -> {key -> value}
    NQ_TDict mOutputDevices;  // class -> NQ_TArray of [caption, value]
};

}  // namespace WorkflowSim
