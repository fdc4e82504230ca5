/*
 * Reads the "Tasks" array of tasks.json into SeededTask entries, one per array element, each
 * standing for Count tasks. Read checks the array size and the running total of counts against the
 * caller's limit. ReadEntry requires each key's value to have the expected type and range, and
 * rejects anything else with the entry's location.
 */
#include <wfsim/TaskSeed.h>

#include <nlohmann/json.hpp>

namespace WorkflowSim {

namespace {
// Ages beyond this are a typing error, not a task from long ago.
constexpr double kMaxAgeSeconds = 1e8;
// The most tasks one entry makes.
constexpr uint64_t kMaxCount = 10000000;

SeededTask::State StateNamed(const std::string& name, const std::string& where) {
    if (name == "running") return SeededTask::State::Running;
    if (name == "finished") return SeededTask::State::Finished;
    if (name == "checkpoint") return SeededTask::State::Checkpoint;
    if (name == "history") return SeededTask::State::History;
    throw SiteError(where + ": State must be running, finished, checkpoint or history");
}

// The State text is turned into the enum only after all keys are read; when it is absent, the
// entry is running.
SeededTask ReadEntry(const nlohmann::json& entry, const Site& site, std::size_t index,
                     const std::string& where) {
    if (!entry.is_object()) throw SiteError(where + ": must be an object");
    SeededTask task;
    task.where = where;
    std::string state = "running";
    // A known key whose value has the wrong type or range falls through to the final else and
    // fails as malformed. Examples are "Count": 0, an empty TaskType, or "Parent": 3 in entry 2.
    // Parent must name an earlier entry by index, so no entry is its own parent and no cycle can
    // form. Input is passed through Site::Expand for ${SITE} and ${DATA}.
    for (const auto& [key, value] : entry.items()) {
        const bool text = value.is_string();
        if (key == "Ticket" && text)
            task.ticketPath = value.get<std::string>();
        else if (key == "Input" && text)
            task.input = site.Expand(value.get<std::string>(), where);
        else if (key == "User" && text)
            task.user = value.get<std::string>();
        else if (key == "State" && text)
            state = value.get<std::string>();
        else if (key == "OrderId" && text)
            task.orderId = value.get<std::string>();
        else if (key == "SubOrderId" && text)
            task.subOrderId = value.get<std::string>();
        else if (key == "TaskType" && text && !value.get<std::string>().empty())
            task.taskType = value.get<std::string>();
        else if (key == "Count" && value.is_number_unsigned() && value.get<uint64_t>() >= 1 &&
                 value.get<uint64_t>() <= kMaxCount)
            task.count = static_cast<std::size_t>(value.get<uint64_t>());
        else if (key == "Parent" && value.is_number_unsigned() && value.get<uint64_t>() < index)
            task.parent = static_cast<std::size_t>(value.get<uint64_t>());
        else if (key == "Age" && value.is_number() && value.get<double>() >= 0 &&
                 value.get<double>() < kMaxAgeSeconds)
            task.ageSeconds = value.get<double>();
        else
            throw SiteError(where + ": unknown or malformed key " + key);
    }
    task.state = StateNamed(state, where);
    return task;
}
}  // namespace

std::vector<SeededTask> SeededTask::Read(const Site& site, std::size_t maxCount) {
    const nlohmann::json file = site.ReadJsonFile("tasks.json", true);
    // Without the file or its "Tasks" key, no tasks are seeded.
    if (!file.is_object() || !file.contains("Tasks")) return {};
    const auto& entries = file["Tasks"];
    if (!entries.is_array() || entries.size() > maxCount)
        throw SiteError("tasks.json: Tasks must be an array");
    std::vector<SeededTask> tasks;
    tasks.reserve(entries.size());
    std::size_t total = 0;
    // The total is checked after each entry. With maxCount 10000, entries with Count 6000 and 5000
    // reach 11000 at Tasks[1], which fails before any later entry is read.
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string where = "tasks.json: Tasks[" + std::to_string(i) + "]";
        tasks.push_back(ReadEntry(entries[i], site, i, where));
        total += tasks.back().count;
        if (total > maxCount) throw SiteError(where + ": more tasks than the TaskManager holds");
    }
    return tasks;
}

}  // namespace WorkflowSim
