#pragma once

#include <wfsim/Site.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace WorkflowSim {

// What a launched task does, step by step, on the simulated clock (the "Scripts" of the
// site's tasks.json).
struct TaskStep {
    int64_t delayMicros = 0;  // after the previous step
    std::optional<int> progress;
    std::string message;
    std::string severity = "INFO";
    // A checkpoint waits for an operator's answer through the ElemServer's to-do item.
    bool checkpoint = false;
    std::string subject;
    std::string receiver;  // user name, or "Any user..." / "Task Owner..."
};

struct TaskScript {
    static constexpr size_t kMaxSteps = 64;
    static constexpr int64_t kMaxDelayMicros = int64_t(24) * 3600 * 1000000;

    std::string caption;  // the localised task name; empty: the task name
    std::vector<TaskStep> steps;
    int16_t finalState = 0;
    // Seconds after the end until the task moves to the history; absent: it stays.
    std::optional<int64_t> removeAfterMicros;

    // Scripts by task name ("*": the default); a built-in default when the file has none.
    // Throws SiteError.
    static std::map<std::string, TaskScript> Load(const Site& site);
    static TaskScript Parse(const nlohmann::json& json, const std::string& where);
};

}  // namespace WorkflowSim
