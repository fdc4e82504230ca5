#pragma once

#include <wfsim/Site.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace WorkflowSim {

// One task that the site starts with (tasks.json "Tasks"): launched from a ticket file and
// brought to a state as if it had been running for `ageSeconds`.
struct SeededTask {
    enum class State {
        Running,     // on its way through its script
        Checkpoint,  // waiting at its first checkpoint
        Finished,    // through every step
        History,     // finished and moved to the history
    };

    std::string where;  // "tasks.json: Tasks[n]", for error texts
    std::string ticketPath;
    std::string input;  // expanded; empty: the ticket's own inputs only
    std::string user;   // empty: the ticket's user
    std::string orderId;
    std::string subOrderId;
    // Empty: the ticket's task name.
    std::string taskType;
    // How many tasks the entry makes (at least 1).
    std::size_t count = 1;
    // The index of an earlier entry whose (last) task is the parent; none when absent.
    std::optional<std::size_t> parent;
    State state = State::Running;
    double ageSeconds = 0;

    // The site's seeded entries in file order; none without the file or the key. At most
    // `maxCount` tasks in all (counting each entry's Count). Throws SiteError naming the
    // entry at fault.
    static std::vector<SeededTask> Read(const Site& site, std::size_t maxCount);
};

}  // namespace WorkflowSim
