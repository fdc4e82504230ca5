#pragma once

#include <wfsim/ContainerService.h>
#include <wfsim/ElemServerService.h>
#include <wfsim/HistoryService.h>
#include <wfsim/InkServices.h>
#include <wfsim/TaskManagerService.h>
#include <wfsim/TicketService.h>

#include <memory>
#include <vector>

namespace WorkflowSim {

class Simulator;

// The workflow services of an installation beside the core (also FileServer, NQCMS and
// WFMgr, which need no handle): made, seeded from the site
// and handed to the simulator's service list, which owns them.
struct WorkflowServices {
    TaskManagerService* tasks = nullptr;
    TicketService* tickets = nullptr;
    HistoryService* history = nullptr;
    ElemServerService* elements = nullptr;
    ContainerService* containers = nullptr;

    // Throws SiteError.
    static WorkflowServices Make(Simulator& simulator,
                                 std::vector<std::unique_ptr<SimService>>& services);
};

}  // namespace WorkflowSim
