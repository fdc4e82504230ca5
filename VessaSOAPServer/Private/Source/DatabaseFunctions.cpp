// RefreshDatabase and the parameter assistant's operations. All four put "Answer" only at the
// end of their work: after a SOAP exception the call answers nothing (the frame's rows say so).
#include "SOAPHandlerFrame.h"

#include <VessaSOAPServer/BooleanRule.h>
#include <VessaSOAPServer/KelTrackParametersAccessor.h>
#include <VessaSOAPServer/ParameterWireFormat.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSift/Criterion.h>
#include <KelSift/Filter.h>
#include <KelSift/StringRule.h>
#include <KelSys/PreferencesStream.h>
#include <KelSys/TextFunctions.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/Queue.h>
#include <Vessa/VessaParameters.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Vessa {

// Does nothing but return true. Its only effect is to be a symbol of this unit: referring to it
// from another unit keeps this file, and the registrations at its end, in a static link.
bool LinkDatabaseFunctions() {
    return true;
}

namespace {

using KelTrackParameters::kQueueKind;
using KelTrackParameters::kRemainderKind;
using KelTrackParameters::WorkflowPartOf;

// The attribute of the criterion that keeps the previous-job list to whole queues.
constexpr unsigned long kQueueKindAttribute = 6;

// Reads the accessor's last error message. The text starts empty and stays as GetLastErrorMessage
// leaves it. When given is passed, it receives whether that call returned true, so a caller can
// tell a reported error from no message at all.
std::string LastAccessorError(KelTrackParametersAccessor& accessor, bool* given = nullptr) {
    std::string text;
    const bool answered = accessor.GetLastErrorMessage(text);
    if (given != nullptr) *given = answered;
    return text;
}

// The first queue, in queue-ID order, of that name in the call's database; callers hold the
// access mutex.
Queue* FindQueueByName(const SOAPOperationCall& call, const uni16string& name) {
    // No database means no queue, and callers then warn as if the name were unknown.
    if (call.database == nullptr) return nullptr;
    Database& database = *call.database;
    for (auto it = database.GetQueueIteratorBegin(); it != database.GetQueueIteratorEnd(); ++it) {
        // Null entries in the queue map are skipped, and names are compared exactly as UTF-16
        // strings.
        if (it->second != nullptr && it->second->GetName() == name) return it->second;
    }
    return nullptr;
}

void WarnNoQueue(const SOAPOperationCall& call, const uni16string& name) {
    // The name is logged as UTF-8. An empty name, which GetJobKelTrackParameters can pass, shows
    // as ''.
    const std::string text = KelSys::ToUTF8(name);
    call.Log(2, __LINE__, "WARNING: Parameter assistant failure: found no queue named '%s'",
             text.c_str());
}

void SetRecordMembers(SOAPOperationCall& call,
                      const KelTrackParameters::JobEntryFetchResult& record) {
    // Both members are taken from the record as it stands after the accessor call, so they carry
    // whatever GetJobParameters left in it.
    call.answer.setString("operatorName", KelSys::ToUTF8(record.userName));
    call.answer.setString("dateTime", record.dateTime.GetISO8601String());
}

void RefreshDatabase(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                     KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "ERROR: %s"};
    // The frame holds the access mutex around this work.
    steps.work = [](SOAPOperationCall& call) {
        const int level = call.request.getInt("RefreshLevel");
        if (call.database == nullptr) return;
        // The switch is the range check. Only the three named levels are cast and passed to
        // Refresh; any other number, such as 7 or -1, does nothing and is not reported to the
        // client.
        switch (level) {
            case Database::kRefreshNothing:
            case Database::kRefreshInvalidate:
            case Database::kRefreshReload:
                call.database->Refresh(static_cast<Database::RefreshLevel>(level), nullptr);
                break;
            default:
                break;
        }
    };
    RunSOAPOperation("RefreshDatabase", peer, request, response, steps);
}

void GetPreviousJobsKelTrackParameters(const KelNet::InternetAddress& peer,
                                       const KelSOAP::SOAPBody& request,
                                       KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        // Runs on every call and ahead of filter.Restore, so the rule is registered before the
        // client's filter text is rebuilt.
        KelTrackParameters::RegisterBooleanRule();
        std::stringstream text(call.request.getString("Filter"));
        KelSys::PreferencesStream preferences(text);
        // An unreadable text is not reported: the filter keeps what restored.
        preferences.Restore();
        KelSift::Filter filter;
        filter.Restore(preferences.GetBaseGroup());
        // Added after the restore, so this criterion is present whatever criteria the client's
        // text held.
        filter.AddCriterion(KelSift::Criterion(
            kQueueKindAttribute,
            KelSift::StringRule(KelSift::StringRule::kIs, KelSys::FromUTF8(kQueueKind))));
        // A negative SkipCount becomes 0 (-3 gives 0, 5 stays 5). MaxResults goes to the accessor
        // as given.
        const std::int32_t skip = std::max(call.request.getInt("SkipCount"), 0);
        const std::int32_t max = call.request.getInt("MaxResults");
        std::vector<KelTrackParameters::JobEntryFetchResult> results;
        // Without an accessor, or when the fetch fails after the warning, the answer still gets a
        // JobList built from whatever results holds, which is empty when nothing was fetched.
        if (call.accessor != nullptr) {
            if (!call.accessor->GetPreviousJobs(filter, results, skip, max)) {
                const std::string error = LastAccessorError(*call.accessor);
                call.Log(2, __LINE__, "WARNING: %s", error.c_str());
            }
        }
        KelSOAP::SOAPArray list;
        for (const KelTrackParameters::JobEntryFetchResult& record : results) {
            KelSOAP::SOAPStruct entry;
            entry.setString("jobID", record.jobID);
            entry.setUni16String("fileName", record.fileName);
            entry.setUni16String("userName", record.userName);
            entry.setUni16String("queueName", record.queueName);
            entry.setUni16String("MISJobID", record.misJobID);
            entry.setString("dateTime", record.dateTime.GetISO8601String());
            list.insertStruct(entry);
        }
        call.answer.setArray("JobList", list);
    };
    RunSOAPOperation("GetPreviousJobsKelTrackParameters", peer, request, response, steps);
}

void GetJobKelTrackParameters(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                              KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        KelTrackParametersAccessor* accessor = call.accessor;
        // Without an accessor the work ends with no answer members set.
        if (accessor == nullptr) return;
        KelTrackParameters::JobEntryFetchResult record;
        record.jobID = call.request.getString("JobID");
        // For the remainder of a workflow, the queue name is rebuilt from the job as
        // step@workflow: step Print of workflow Books gives Print@Books.
        if (call.request.getBoolean("WorkflowRemainder")) {
            record.queueKind = kRemainderKind;
            // This guard covers only the job look-up and is released before the accessor is
            // called.
            DatabaseAccessGuard access(call.database);
            Job* job = call.FindJob(record.jobID);
            // An unknown job leaves the queue name empty, so that no queue is found.
            if (job != nullptr) {
                record.queueName = job->GetWorkflowStepName() + u"@" + job->GetWorkflowName();
            }
        } else {
            // Here record.queueName is not set, so the queue look-up below uses whatever the
            // record holds after GetJobParameters.
            record.queueKind = kQueueKind;
        }
        ParametersPtr stored;
        // A failed fetch is logged and the work goes on. If stored stays empty, the queue's own
        // parameters are answered without stored values merged in.
        if (!accessor->GetJobParameters(record, stored)) {
            const std::string error = LastAccessorError(*accessor);
            call.Log(2, __LINE__, "WARNING: GetJobKelTrackParameters failed: %s", error.c_str());
        }
        KelSOAP::SOAPArray groups;
        {
            DatabaseAccessGuard access(call.database);
            Queue* queue = FindQueueByName(call, record.queueName);
            if (queue == nullptr) {
                WarnNoQueue(call, record.queueName);
            } else {
                ParametersPtr parameters;
                queue->GetParameters(parameters);
                // The stored parameters go out through the wire format and are applied onto the
                // queue's parameters, so the answer is the queue's set carrying the stored values.
                if (parameters && stored) {
                    KelSOAP::SOAPArray storedGroups;
                    ParametersToSOAPGroups(*stored, storedGroups);
                    SOAPGroupsToParameters(parameters, storedGroups);
                }
                if (parameters) ParametersToSOAPGroups(*parameters, groups);
            }
        }
        // Groups is set even when no queue or no parameters were found, and is then an empty
        // array.
        call.answer.setArray("Groups", std::move(groups));
        SetRecordMembers(call, record);
    };
    RunSOAPOperation("GetJobKelTrackParameters", peer, request, response, steps);
}

void GetPreviousSubmitParameters(const KelNet::InternetAddress& peer,
                                 const KelSOAP::SOAPBody& request, KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        KelTrackParametersAccessor* accessor = call.accessor;
        // Unlike GetJobKelTrackParameters, a missing accessor sets kNoError explicitly before
        // answering nothing.
        if (accessor == nullptr) {
            call.SetError(kNoError);
            return;
        }
        KelTrackParameters::JobEntryFetchResult record;
        record.fileName = call.request.getUni16String("JobName");
        record.queueName = call.request.getUni16String("QueueName");
        {
            DatabaseAccessGuard access(call.database);
            Queue* queue = FindQueueByName(call, record.queueName);
            if (queue != nullptr) {
                // The workflow name is taken from the queue's own name. An unknown queue leaves it
                // empty, and the fetch still runs.
                record.workflowName = WorkflowPartOf(queue->GetName());
            } else {
                WarnNoQueue(call, record.queueName);
            }
        }
        // Without a service object the server name stays unset.
        if (call.server != nullptr) record.serverName = call.server->GetServerName();
        ParametersPtr parameters;
        // Groups and the record members are answered only on success. On failure, a message is
        // logged only if the accessor actually gave one.
        if (accessor->GetJobParameters(record, parameters)) {
            KelSOAP::SOAPArray groups;
            if (parameters) ParametersToSOAPGroups(*parameters, groups);
            call.answer.setArray("Groups", std::move(groups));
            SetRecordMembers(call, record);
        } else {
            bool given = false;
            const std::string error = LastAccessorError(*accessor, &given);
            if (given) call.Log(2, __LINE__, "WARNING: %s", error.c_str());
        }
    };
    RunSOAPOperation("GetPreviousSubmitParameters", peer, request, response, steps);
}

// Each static object registers its handler under its operation key.
const KelSOAP::RegisterClass gRegisterRefreshDatabase(MakeSOAPOperationKey("RefreshDatabase"),
                                                      RefreshDatabase);
const KelSOAP::RegisterClass gRegisterGetPreviousJobsKelTrackParameters(
    MakeSOAPOperationKey("GetPreviousJobsKelTrackParameters"), GetPreviousJobsKelTrackParameters);
const KelSOAP::RegisterClass gRegisterGetJobKelTrackParameters(
    MakeSOAPOperationKey("GetJobKelTrackParameters"), GetJobKelTrackParameters);
const KelSOAP::RegisterClass gRegisterGetPreviousSubmitParameters(
    MakeSOAPOperationKey("GetPreviousSubmitParameters"), GetPreviousSubmitParameters);

}  // namespace

}  // namespace Vessa
