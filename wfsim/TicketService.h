#pragma once

#include <wfsim/SimService.h>
#include <wfsim/Site.h>

#include <Varrow/TK_TTicket.h>
#include <Varrow/TK_TTicketFolder.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace WorkflowSim {

class Simulator;

// "TicketServer": the tickets of the site's tickets/ folder ("TicketAttributes", "Load"),
// plus the changes made through SimControl, which live in memory (the site folder is
// never written) and go out as "TicketServer" events.
class TicketService : public SimService {
public:
    static constexpr size_t kMaxChangedTickets = 10000;

    explicit TicketService(Simulator& simulator);

    const char* Name() const override { return "TicketServer"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;
    void DumpState(NQ_TDict& state) const override;

    // Throws TK_E* exceptions as "Load" does.
    TK_TTicket Load(const std::string& path) const;
    NQ_TList TicketAttributes(const std::string& taskType) const;

    // SimControl's changes; each publishes its event. Throw TK_EIllegalPath for a malformed
    // path, TK_EPathAlreadyExists when creating an existing ticket, TK_ENoSuchTicket when
    // changing a missing one. An update without a ticket changes only "Public".
    void Create(const std::string& path, const TK_TTicket& ticket, bool isPublic);
    void Update(const std::string& path, const std::optional<TK_TTicket>& ticket, bool isPublic);
    void Delete(const std::string& path);

private:
    struct Change {
        bool deleted = false;
        TK_TTicket ticket;
        bool isPublic = false;
    };
    // "T/N" without leading "/"; throws TK_EIllegalPath.
    static std::pair<std::string, std::string> Split(const std::string& path);
    std::optional<std::pair<TK_TTicket, bool>> Find(const std::string& path) const;
    void Publish(const std::string& path, const char* operation, std::optional<bool> isPublic);

    Simulator& mSimulator;
    TK_TTicketFolder mFolder;
    mutable std::mutex mMutex;
    std::map<std::string, Change> mChanges;
};

}  // namespace WorkflowSim
