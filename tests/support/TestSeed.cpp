/*
 * Turns JSON into the test model: job and queue fields are written onto TestJobData and
 * TestQueueData, users go into TestAccessRights, and ApplySeed drives these in turn before handing
 * each result to the service's database. Every function reports trouble the same way, as false
 * plus a text in `error`, and catches JSON exceptions rather than letting them escape. Fields are
 * applied in place and one at a time, so when a later field fails, the earlier ones have already
 * been written. LoadSeedFile only reads and parses a file, then passes the document to ApplySeed.
 */
#include "TestSeed.h"

#include "TestParameters.h"

#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/TextFunctions.h>

#include <fstream>
#include <stdexcept>

namespace SOAPTest {

namespace {

using nlohmann::json;

// get<std::string> throws a JSON exception when the value is not a string; the Apply functions
// catch it and report its text.
uni16string Text16(const json& value) {
    return KelSys::FromUTF8(value.get<std::string>());
}

// Each element must be a string, as it goes through Text16; an empty array gives an empty list.
std::vector<uni16string> List16(const json& value) {
    std::vector<uni16string> list;
    for (const json& item : value) list.push_back(Text16(item));
    return list;
}

// [{"key", "main", "parameter", "members": [..]}, ..]
std::vector<Vessa::JobFileKeyword> KeywordsFromJson(const json& list) {
    // Only "key" is required, because at() throws without it; "main" and "parameter" default to
    // false. "members" is read by recursion, so nested keywords of any depth end up in
    // memberKeywords.
    std::vector<Vessa::JobFileKeyword> keywords;
    for (const json& item : list) {
        Vessa::JobFileKeyword keyword(item.at("key").get<std::string>(), item.value("main", false),
                                      item.value("parameter", false));
        if (item.contains("members")) keyword.memberKeywords = KeywordsFromJson(item.at("members"));
        keywords.push_back(std::move(keyword));
    }
    return keywords;
}

// Setting the text and returning false in one call lets every failure path be a single `return
// Fail(...)`.
bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

}  // namespace

// Keys are written to `data` in the object's own order, so an unknown or ill-typed key leaves
// every key handled before it already applied; change-job and change-queue below check a scratch
// copy first for this reason.
bool ApplyJobFields(TestJobData& data, const json& fields, std::string& error) {
    if (!fields.is_object()) return Fail(error, "a job must be an object");
    try {
        for (const auto& [key, value] : fields.items()) {
            // "id" is read by the caller to add or find the job, so it is skipped here instead of
            // being refused as an unknown field.
            if (key == "id") continue;
            if (key == "parentJobID")
                data.parentJobID = value.get<std::string>();
            else if (key == "name")
                data.name = Text16(value);
            else if (key == "owner")
                data.owner = Text16(value);
            else if (key == "workflowName")
                data.workflowName = Text16(value);
            else if (key == "workflowStepName")
                data.workflowStepName = Text16(value);
            else if (key == "attentionString")
                data.attentionString = Text16(value);
            else if (key == "MISJobID")
                data.misJobID = Text16(value);
            else if (key == "MISJobPartID")
                data.misJobPartID = Text16(value);
            else if (key == "creationDate")
                data.creationDate = value.get<std::string>();
            else if (key == "progress")
                data.progress = value.get<double>();
            else if (key == "jobStatus")
                data.jobStatus = static_cast<Vessa::Job::JobStatus>(value.get<int>());
            else if (key == "runStatus")
                data.runStatus = static_cast<Vessa::Job::RunStatus>(value.get<int>());
            else if (key == "priority")
                data.priority = value.get<std::uint32_t>();
            else if (key == "sequenceNumber")
                data.sequenceNumber = value.get<std::int32_t>();
            else if (key == "attentionOptions")
                data.attentionOptions = List16(value);
            else if (key == "separations")
                data.separations = List16(value);
            else if (key == "layers")
                data.layers = List16(value);
            else if (key == "controlResult")
                data.controlResult = static_cast<VessaError>(value.get<int>());
            else if (key == "logResult")
                data.logResult = static_cast<VessaError>(value.get<int>());
            else if (key == "relationsResult")
                data.relationsResult = static_cast<VessaError>(value.get<int>());
            else if (key == "attentionResult")
                data.attentionResult = static_cast<VessaError>(value.get<int>());
            else if (key == "parameters")
                data.parameters = ParametersFromJson(value);
            else if (key == "fileKeywords")
                data.fileKeywords = KeywordsFromJson(value);
            else if (key == "log") {
                // hasLog records that a log was given, so an empty array differs from a missing
                // "log" key; the list is replaced, not added to.
                data.hasLog = true;
                data.log.clear();
                for (const json& item : value) {
                    TestLogItem entry;
                    // Every entry field is optional: status falls back to 1, while text, time
                    // stamp and step fall back to empty strings.
                    entry.status = static_cast<Vessa::JobLogItem::Status>(item.value("status", 1));
                    entry.text = KelSys::FromUTF8(item.value("text", std::string()));
                    entry.timeStamp = item.value("timeStamp", std::string());
                    entry.workflowStepName = KelSys::FromUTF8(item.value("step", std::string()));
                    data.log.push_back(entry);
                }
            } else if (key == "relations") {
                // Handled like the log: the flag is set and earlier relations are replaced. type
                // and matchStatus default to 0, and "name" goes into descriptiveName.
                data.hasRelations = true;
                data.relations.clear();
                for (const json& item : value) {
                    TestRelation relation;
                    relation.type =
                        static_cast<Vessa::JobRelation::RelationType>(item.value("type", 0));
                    relation.matchStatus =
                        static_cast<Vessa::JobRelation::MatchStatus>(item.value("matchStatus", 0));
                    relation.relatedJobID = item.value("relatedJobID", std::string());
                    relation.descriptiveName = KelSys::FromUTF8(item.value("name", std::string()));
                    data.relations.push_back(relation);
                }
            } else {
                return Fail(error, "unknown job field \"" + key + "\"");
            }
        }
    } catch (const json::exception& e) {
        // Covers missing keys and values of the wrong JSON type anywhere in the loop.
        return Fail(error, e.what());
    } catch (const std::invalid_argument& e) {
        // A std::invalid_argument raised while converting a value is also reported as an error
        // text instead of leaving the function.
        return Fail(error, e.what());
    }
    return true;
}

bool ApplyQueueFields(TestQueueData& data, const json& fields, std::string& error) {
    if (!fields.is_object()) return Fail(error, "a queue must be an object");
    try {
        for (const auto& [key, value] : fields.items()) {
            // As for jobs, the caller reads "id" itself.
            if (key == "id") continue;
            if (key == "name")
                data.name = Text16(value);
            else if (key == "type")
                data.type = Text16(value);
            else if (key == "mainFileFilter")
                data.mainFileFilter = Text16(value);
            else if (key == "submitMode")
                data.submitMode = static_cast<Vessa::Queue::SubmitMode>(value.get<int>());
            else if (key == "auxQueues")
                data.auxQueues = value.get<std::vector<std::string>>();
            else if (key == "enabledUsers")
                data.enabledUsers = List16(value);
            else if (key == "parameters")
                data.parameters = value.is_string() && value.get<std::string>() == "every-edit-type"
                                      ? ParametersFromJson(EveryEditTypeParametersJson())
                                      : ParametersFromJson(value);
            else if (key == "parametersResult")
                data.parametersResult = static_cast<VessaError>(value.get<int>());
            else if (key == "sortSeparations")
                data.sortSeparations = value.get<bool>();
            else
                return Fail(error, "unknown queue field \"" + key + "\"");
        }
    } catch (const json::exception& e) {
        return Fail(error, e.what());
    } catch (const std::invalid_argument& e) {
        return Fail(error, e.what());
    }
    return true;
}

// Only "name" is required. If it is missing, at() throws before AddUser runs, so no user is added.
// The three permissions default to true and loginCode defaults to 0.
bool ApplyUser(TestAccessRights& rights, const json& user, std::string& error) {
    try {
        TestUser entry;
        entry.password = KelSys::FromUTF8(user.value("password", std::string()));
        entry.mayDeleteOrAbort = user.value("mayDeleteOrAbort", true);
        entry.mayChangePriority = user.value("mayChangePriority", true);
        entry.mayHoldOrRelease = user.value("mayHoldOrRelease", true);
        entry.loginCode = user.value("loginCode", 0);
        rights.AddUser(KelSys::FromUTF8(user.at("name").get<std::string>()), entry);
    } catch (const json::exception& e) {
        return Fail(error, e.what());
    }
    return true;
}

// Users come first, then the super-user ClientID, then queues, then jobs, so jobs are added after
// every queue in the seed exists. The first failure stops the run, and whatever was added before
// it stays in the model.
bool ApplySeed(TestService& service, const json& seed, std::string& error) {
    if (!seed.is_object()) return Fail(error, "the seed must be an object");
    try {
        // Other rights check their users themselves.
        if (service.HasTestRights()) {
            for (const json& user : seed.value("users", json::array())) {
                if (!ApplyUser(service.Rights(), user, error)) return false;
            }
        }
        if (seed.contains("superUserClientID")) {
            Vessa::SetSuperUserClientID(seed.at("superUserClientID").get<std::string>());
        }
        for (const json& queue : seed.value("queues", json::array())) {
            TestQueueData data;
            if (!ApplyQueueFields(data, queue, error)) return false;
            // Unlike a job, a queue must carry an "id"; at() throws without one and the catch
            // below reports it.
            if (!service.Database().AddTestQueue(queue.at("id").get<std::string>(), data)) {
                return Fail(error, "the event thread did not answer");
            }
        }
        for (const json& job : seed.value("jobs", json::array())) {
            TestJobData data;
            if (!ApplyJobFields(data, job, error)) return false;
            // A job without "id" passes an empty string to AddTestJob; an empty string returned
            // from it is taken as failure.
            if (service.Database().AddTestJob(data, job.value("id", std::string())).empty()) {
                return Fail(error, "the event thread did not answer");
            }
        }
    } catch (const json::exception& e) {
        return Fail(error, e.what());
    }
    return true;
}

bool LoadSeedFile(TestService& service, const std::string& path, std::string& error) {
    std::ifstream file(path);
    if (!file) return Fail(error, "cannot open " + path);
    // With exceptions turned off, bad syntax gives a discarded value instead of a throw, and that
    // is checked on the next line.
    json seed = json::parse(file, nullptr, false);
    if (seed.is_discarded()) return Fail(error, path + " is not JSON");
    return ApplySeed(service, seed, error);
}

}  // namespace SOAPTest
