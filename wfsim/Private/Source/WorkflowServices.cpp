/*
 * Builds the workflow services of the simulator, wires their dependencies and appends them to the
 * caller's service list, which takes ownership. The result keeps plain pointers to five of them.
 * The TaskManager gets the history service, the ElemServer gets the TaskManager, and seeding loads
 * tickets through the TicketService.
 */
#include <wfsim/WorkflowServices.h>

#include <wfsim/Simulator.h>

namespace WorkflowSim {

WorkflowServices WorkflowServices::Make(Simulator& simulator,
                                        std::vector<std::unique_ptr<SimService>>& services) {
    WorkflowServices made;
    auto tickets = std::make_unique<TicketService>(simulator);
    auto history = std::make_unique<HistoryService>();
    auto tasks = std::make_unique<TaskManagerService>(simulator, *history);
    auto elements = std::make_unique<ElemServerService>(simulator, *tasks);
    auto containers = std::make_unique<ContainerService>(simulator);
    TicketService& ticketService = *tickets;
    // The lambda holds a reference to the TicketService object itself. Moving the unique_ptr into
    // services below does not move that object, so the reference stays valid while services owns
    // it.
    tasks->Seed([&ticketService](const std::string& path) { return ticketService.Load(path); });
    made.tasks = tasks.get();
    made.tickets = tickets.get();
    made.history = history.get();
    made.elements = elements.get();
    made.containers = containers.get();
    services.push_back(std::move(tickets));
    services.push_back(std::move(history));
    services.push_back(std::move(tasks));
    services.push_back(std::move(elements));
    services.push_back(std::move(containers));
    services.push_back(std::make_unique<FileService>(simulator));
    services.push_back(std::make_unique<NqcmsService>(simulator));
    services.push_back(std::make_unique<WfmgrService>(simulator));
    return made;
}

}  // namespace WorkflowSim
