/*
 * Reads the task scripts of tasks.json into a map from script name to TaskScript, each a list of
 * timed steps with an optional caption, final state and removal delay. Load reads the optional
 * file and hands each entry of "Scripts" to Parse, then adds a built-in script under "*" when the
 * file gives none. Parse walks every key and rejects unknown ones, using Delay for second values
 * and Text for optional strings. Every failure is a SiteError whose message starts with
 * "tasks.json: " followed by the dotted path of the entry.
 */
#include <wfsim/TaskScript.h>

#include <cmath>

namespace WorkflowSim {

namespace {

// Never returns: for example, where "Scripts.copy" and what "unknown key X" give the message
// "tasks.json: Scripts.copy: unknown key X".
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw SiteError("tasks.json: " + where + ": " + what);
}

// Converts seconds to whole microseconds by truncation, so 1.5 gives 1500000 and 0.0000005 gives
// 0. NaN, infinities, negatives and values above kMaxDelayMicros fail before the cast.
int64_t Delay(const nlohmann::json& value, const std::string& where) {
    if (!value.is_number()) Fail(where, "Seconds must be a number");
    const double seconds = value.get<double>();
    if (!std::isfinite(seconds) || seconds < 0 ||
        seconds * 1e6 > static_cast<double>(TaskScript::kMaxDelayMicros))
        Fail(where, "Seconds out of range");
    return static_cast<int64_t>(seconds * 1e6);
}

// An absent key reads as an empty string, so a caller cannot tell it from an explicit empty text;
// a present value that is not a string fails.
std::string Text(const nlohmann::json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) Fail(where, std::string(key) + " must be a text");
    return it->get<std::string>();
}

// The default script "*" has four steps one second apart, reaching progress 25, 50, 75 and 100;
// only the last has a message, "Task done". The other fields keep their defaults.
TaskScript Builtin() {
    TaskScript script;
    for (int progress : {25, 50, 75}) {
        TaskStep step;
        step.delayMicros = 1000000;
        step.progress = progress;
        script.steps.push_back(step);
    }
    TaskStep last;
    last.delayMicros = 1000000;
    last.progress = 100;
    last.message = "Task done";
    script.steps.push_back(last);
    return script;
}

}  // namespace

TaskScript TaskScript::Parse(const nlohmann::json& json, const std::string& where) {
    if (!json.is_object()) Fail(where, "a script must be an object");
    TaskScript script;
    for (const auto& [key, value] : json.items()) {
        if (key == "Caption") {
            // Text looks the key up again in the object and finds this same value.
            script.caption = Text(json, "Caption", where);
        } else if (key == "Final") {
            if (!value.is_number_integer() || value.get<int64_t>() < -1 || value.get<int64_t>() > 5)
                Fail(where, "Final must be an execution state from 0 to 5");
            script.finalState = static_cast<int16_t>(value.get<int64_t>());
        } else if (key == "RemoveAfter") {
            script.removeAfterMicros = Delay(value, where + ".RemoveAfter");
        } else if (key == "Steps") {
            if (!value.is_array() || value.size() > kMaxSteps)
                Fail(where, "Steps must be an array of at most 64 steps");
            // Steps keep their array order, and the location text, e.g. "Scripts.copy.Steps[2]",
            // goes into every error about the step.
            for (size_t i = 0; i < value.size(); ++i) {
                const std::string at = where + ".Steps[" + std::to_string(i) + "]";
                const auto& s = value[i];
                if (!s.is_object()) Fail(at, "a step must be an object");
                TaskStep step;
                for (const auto& [k, v] : s.items()) {
                    if (k == "Seconds") {
                        step.delayMicros = Delay(v, at);
                    } else if (k == "Progress") {
                        if (!v.is_number_integer() || v.get<int64_t>() < 0 ||
                            v.get<int64_t>() > 100)
                            Fail(at, "Progress must be 0 to 100");
                        step.progress = static_cast<int>(v.get<int64_t>());
                    } else if (k == "Message") {
                        step.message = Text(s, "Message", at);
                    } else if (k == "Severity") {
                        step.severity = Text(s, "Severity", at);
                    } else if (k == "Checkpoint") {
                        if (!v.is_object()) Fail(at, "Checkpoint must be an object");
                        // All Checkpoint keys are checked before any is read, so a misspelt key
                        // fails even when Receiver is present.
                        for (const auto& [ck, cv] : v.items()) {
                            if (ck != "Subject" && ck != "Receiver")
                                Fail(at, "unknown key Checkpoint." + ck);
                        }
                        step.checkpoint = true;
                        step.subject = Text(v, "Subject", at);
                        step.receiver = Text(v, "Receiver", at);
                        // Subject may be missing or empty; Receiver may not.
                        if (step.receiver.empty()) Fail(at, "a checkpoint needs a Receiver");
                    } else {
                        Fail(at, "unknown key " + k);
                    }
                }
                script.steps.push_back(std::move(step));
            }
        } else {
            Fail(where, "unknown key " + key);
        }
    }
    return script;
}

std::map<std::string, TaskScript> TaskScript::Load(const Site& site) {
    std::map<std::string, TaskScript> scripts;
    // The file is optional: a missing one reads as null and fails the object test below, so no
    // scripts are read.
    const nlohmann::json file = site.ReadJsonFile("tasks.json", true);
    if (file.is_object() && file.contains("Scripts")) {
        const auto& all = file["Scripts"];
        if (!all.is_object()) Fail("Scripts", "must be an object");
        for (const auto& [name, json] : all.items()) scripts[name] = Parse(json, "Scripts." + name);
    }
    // A script named "*" in the file takes the place of the built-in one; without the file or
    // without "Scripts", the map holds only this entry.
    if (scripts.count("*") == 0) scripts["*"] = Builtin();
    return scripts;
}

}  // namespace WorkflowSim
