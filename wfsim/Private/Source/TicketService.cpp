/*
 * Serves task tickets as a layer of in-memory changes over the ticket files under the site's
 * "tickets" folder. Paths have the form "type/name". Find looks in mChanges first, where a deleted
 * entry hides the file, and only then loads from the folder. Create, Update and Delete record
 * their result in mChanges under mMutex without writing to the folder, then publish a TicketServer
 * event through the simulator.
 */
#include <wfsim/TicketService.h>

#include <wfsim/Simulator.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/nqtypes.h>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/TicketService";

// Gives the ticket folder the site and data folder paths as the variables SITE and DATA.
TK_TTicketFileOptions OptionsOf(const Site& site) {
    TK_TTicketFileOptions options;
    options.variables["SITE"] = site.SiteFolder().string();
    options.variables["DATA"] = site.DataFolder().string();
    return options;
}
}  // namespace

TicketService::TicketService(Simulator& simulator)
    : mSimulator(simulator),
      mFolder(simulator.GetSite().SiteFolder() / "tickets", OptionsOf(simulator.GetSite())) {}

// Drops one leading slash and splits at the first slash: "/copy/a" gives ("copy", "a"), while
// "copy/a/b" gives ("copy", "a/b"), which must then pass IsValidName. A path without a slash fails
// with TK_EIllegalPath.
std::pair<std::string, std::string> TicketService::Split(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p[0] == '/') p.erase(0, 1);
    const auto slash = p.find('/');
    if (slash == std::string::npos)
        NQ_THROW(TK_EIllegalPath(NQ_TString("Illegal ticket path: " + path)));
    std::pair<std::string, std::string> parts(p.substr(0, slash), p.substr(slash + 1));
    if (!TK_TTicketFolder::IsValidName(NQ_TString(parts.first)) ||
        !TK_TTicketFolder::IsValidName(NQ_TString(parts.second)))
        NQ_THROW(TK_EIllegalPath(NQ_TString("Illegal ticket path: " + path)));
    return parts;
}

std::optional<std::pair<TK_TTicket, bool>> TicketService::Find(const std::string& path) const {
    const auto [type, name] = Split(path);
    const std::string key = type + "/" + name;
    {
        // The lock covers only the lookup in the overlay; the folder is read without it.
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mChanges.find(key);
        if (it != mChanges.end()) {
            // A deleted change hides a ticket that still exists on disk.
            if (it->second.deleted) return std::nullopt;
            return std::make_pair(it->second.ticket, it->second.isPublic);
        }
    }
    try {
        TK_TTicketFile file = mFolder.Load(NQ_TString(key));
        return std::make_pair(file.ticket, file.isPublic);
    } catch (const TK_ENoSuchTicket&) {
        return std::nullopt;
    } catch (const TK_EIllegalPath&) {
        // A task type made only through SimControl has no folder.
        return std::nullopt;
    }
}

TK_TTicket TicketService::Load(const std::string& path) const {
    const auto found = Find(path);
    // When nothing is found, loading from the folder again lets it throw its own exception, such
    // as TK_EIllegalPath for an unknown task type. TK_ENoSuchTicket is thrown here only if that
    // load succeeds, as for a ticket deleted in the overlay.
    if (!found) {
        // The folder's own answer tells an unknown task type from a missing ticket.
        const auto [type, name] = Split(path);
        (void)mFolder.Load(NQ_TString(type + "/" + name));
        NQ_THROW(TK_ENoSuchTicket(NQ_TString("No such ticket: " + path)));
    }
    return found->first;
}

// Merges the folder's list for the type with the overlay and answers the entries sorted by name.
// The type counts as known when the folder lists it or the overlay holds a live ticket under it; a
// type with neither fails with TK_EIllegalPath.
NQ_TList TicketService::TicketAttributes(const std::string& taskType) const {
    std::map<std::string, bool> tickets;
    bool known = false;
    try {
        const NQ_TList list = mFolder.TicketAttributes(NQ_TString(taskType));
        known = true;
        for (uint32_t i = 0; i < list.Entries(); ++i) {
            const auto& attributes = NQ_DYNAMIC_CAST(NQ_TDict, list.At(i));
            // A missing or non-boolean Public reads as false.
            const auto* isPublic = attributes["Public"].TryCast<NQ_TBool>();
            tickets[NQ_DYNAMIC_CAST(NQ_TString, attributes["Name"]).Utf8()] =
                isPublic != nullptr && isPublic->Value();
        }
    } catch (const TK_EIllegalPath&) {
        // An invalid type name is passed on; a valid one without a folder may still have tickets
        // created in the overlay.
        if (!TK_TTicketFolder::IsValidName(NQ_TString(taskType))) throw;
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const std::string prefix = taskType + "/";
        for (const auto& [key, change] : mChanges) {
            // The prefix ends in a slash, so type "copy" does not match keys of type "copyx".
            if (key.compare(0, prefix.size(), prefix) != 0) continue;
            // A deletion removes the folder's entry but does not by itself make the type known.
            known = known || !change.deleted;
            if (change.deleted)
                tickets.erase(key.substr(prefix.size()));
            else
                tickets[key.substr(prefix.size())] = change.isPublic;
        }
    }
    if (!known) NQ_THROW(TK_EIllegalPath(NQ_TString("No such task type: " + taskType)));
    NQ_TList result;
    for (const auto& [name, isPublic] : tickets) {
        NQ_TDict attributes;
        attributes.Add(NQ_TString("Name"), NQ_TAny(NQ_TString(name)));
        attributes.Add(NQ_TString("Public"), NQ_TAny(NQ_TBool(isPublic)));
        result.Append(NQ_TAny(std::move(attributes)));
    }
    return result;
}

// The event carries Type "TicketServer", the operation and the ID "type/name". Attributes with
// Name and Public are added only when isPublic is given, which Delete leaves out.
void TicketService::Publish(const std::string& path, const char* operation,
                            std::optional<bool> isPublic) {
    const auto [type, name] = Split(path);
    NQ_TDict event;
    event.Add(NQ_TString("Type"), NQ_TAny(NQ_TString("TicketServer")));
    event.Add(NQ_TString("Operation"), NQ_TAny(NQ_TString(operation)));
    event.Add(NQ_TString("ID"), NQ_TAny(NQ_TString(type + "/" + name)));
    if (isPublic) {
        NQ_TDict attributes;
        attributes.Add(NQ_TString("Name"), NQ_TAny(NQ_TString(name)));
        attributes.Add(NQ_TString("Public"), NQ_TAny(NQ_TBool(*isPublic)));
        event.Add(NQ_TString("Attributes"), NQ_TAny(std::move(attributes)));
    }
    mSimulator.Publish(event);
}

void TicketService::Create(const std::string& path, const TK_TTicket& ticket, bool isPublic) {
    const auto [type, name] = Split(path);
    const std::string key = type + "/" + name;
    // Find also sees tickets on disk, so a ticket is new only when neither the overlay nor the
    // folder has it; a deleted ticket can be created again.
    if (Find(key)) NQ_THROW(TK_EPathAlreadyExists(NQ_TString("Ticket exists: " + key)));
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // At kMaxChangedTickets entries, only keys already in the overlay can still change, since
        // overwriting one does not grow the map.
        if (mChanges.size() >= kMaxChangedTickets && mChanges.count(key) == 0)
            NQ_THROW(NQ_EException(NQ_TString("Too many ticket changes")));
        mChanges[key] = Change{false, ticket, isPublic};
    }
    // The event is published after the lock is released.
    Publish(key, "TicketCreated", isPublic);
}

void TicketService::Update(const std::string& path, const std::optional<TK_TTicket>& ticket,
                           bool isPublic) {
    const auto [type, name] = Split(path);
    const std::string key = type + "/" + name;
    const auto found = Find(key);
    if (!found) NQ_THROW(TK_ENoSuchTicket(NQ_TString("No such ticket: " + key)));
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mChanges.size() >= kMaxChangedTickets && mChanges.count(key) == 0)
            NQ_THROW(NQ_EException(NQ_TString("Too many ticket changes")));
        // A nullopt ticket keeps the current contents and changes only the public flag.
        mChanges[key] = Change{false, ticket ? *ticket : found->first, isPublic};
    }
    Publish(key, "TicketUpdated", isPublic);
}

void TicketService::Delete(const std::string& path) {
    const auto [type, name] = Split(path);
    const std::string key = type + "/" + name;
    if (!Find(key)) NQ_THROW(TK_ENoSuchTicket(NQ_TString("No such ticket: " + key)));
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The deletion stays in mChanges as a marker so that Find keeps hiding the file.
        mChanges[key] = Change{true, TK_TTicket(), false};
    }
    Publish(key, "TicketDeleted", std::nullopt);
}

// Both methods take the type or path as text argument P1; any other method throws.
void TicketService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    if (method == "TicketAttributes") {
        answer = NQ_TAny(TicketAttributes(TextArgument(request, 1).Utf8()));
    } else if (method == "Load") {
        answer = NQ_TAny(Load(TextArgument(request, 1).Utf8()));
    } else {
        ThrowNoSuchMethod(method);
    }
    // This is logged only after a request succeeds; an exception leaves before this line.
    KelSys::DebugLog::Log(kCategory, 4, kUnit, __LINE__, "TicketServer %s", method.c_str());
}

void TicketService::DumpState(NQ_TDict& state) const {
    std::lock_guard<std::mutex> lock(mMutex);
    NQ_TDict mine;
    mine.Add(NQ_TString("ChangedTickets"),
             NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(mChanges.size()))));
    state.Add(NQ_TString(Name()), NQ_TAny(std::move(mine)));
}

}  // namespace WorkflowSim
