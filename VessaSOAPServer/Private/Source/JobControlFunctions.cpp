// The job-control operations (hold, release, priority, delete, abort) and the attention
// operations.
#include "SOAPHandlerFrame.h"
#include "SOAPJobLookup.h"

#include <VessaSOAPServer/SOAPAccessRights.h>
#include <VessaSOAPServer/SOAPJobFilter.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>

#include <string>
#include <vector>

namespace Vessa {

namespace {

using RightCheck = bool (*)(Job*, const KelSOAP::SOAPBody&);
using JobOperation = VessaError (Job::*)();

// The frame holds the access mutex from the look-up to the end of the job operation.
void RunJobControl(const char* name, RightCheck right, JobOperation operation,
                   const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                   KelSOAP::SOAPBody& response) {
    // Builds the frame's steps for one job-control operation: warnings are logged at level 2, and
    // the work finds the job by JobID and applies the operation.
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [right, operation](SOAPOperationCall& call) {
        // The inner lambda's int is handed back to AnswerForRequestedJob as the job's result.
        AnswerForRequestedJob(call, call.request.getString("JobID"),
                              [&call, right, operation](Job& job) -> int {
                                  // The right is checked before the operation, so a job the client
                                  // may not change is left untouched and kSOAPNoRights is returned
                                  // instead.
                                  if (!right(&job, call.request)) return kSOAPNoRights;
                                  // Calls the member function through its pointer, and its
                                  // VessaError becomes the int result; for PutJobOnHold, that is
                                  // the hold's own code.
                                  return (job.*operation)();
                              });
    };
    RunSOAPOperation(name, peer, request, response, steps);
}

// One job-control row as a handler (a name as template argument needs static storage).
template <const char* kName, RightCheck kRight, JobOperation kOperation>
void JobControl(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                KelSOAP::SOAPBody& response) {
    // Each instantiation is its own function with the plain handler signature, so it can be
    // registered like any other handler while all of them share RunJobControl.
    RunJobControl(kName, kRight, kOperation, peer, request, response);
}

// These arrays live at namespace scope, so each has a static address usable both as a template
// argument and as an operation key.
constexpr char kPutJobOnHold[] = "PutJobOnHold";
constexpr char kReleaseJob[] = "ReleaseJob";
constexpr char kIncreasePriority[] = "IncreasePriority";
constexpr char kDecreasePriority[] = "DecreasePriority";
constexpr char kDeleteServerJob[] = "DeleteServerJob";
constexpr char kAbortServerJob[] = "AbortServerJob";

void GetJobAttentionOptions(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                            KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.beforeCheck = AnswerNoJobs;
    steps.work = [](SOAPOperationCall& call) {
        // The request's own filter members choose which installed jobs are visited.
        const SOAPJobFilter filter(call.request);
        KelSOAP::SOAPArray jobs;
        ForEachFilteredInstalledJob(call, filter, [&](const std::string& jobID, Job& job) {
            call.Log(3, __LINE__, "Getting on job %s", jobID.c_str());
            std::vector<uni16string> options;
            const VessaError code = job.GetAttentionOptions(options);
            if (code != kNoError) {
                call.Log(2, __LINE__, "Error %d on Getting on job %s", static_cast<int>(code),
                         jobID.c_str());
                // On error the job is still listed, with an empty option array, so each visited
                // job gets exactly one entry.
                options.clear();
            }
            KelSOAP::SOAPArray list;
            // Options are kept in the order GetAttentionOptions gave them.
            for (const uni16string& option : options) list.insertUni16String(option);
            KelSOAP::SOAPStruct entry;
            entry.setString("JobID", jobID);
            entry.setArray("JobAttentionOptions", list);
            jobs.insertStruct(entry);
        });
        // Jobs is answered even when no job matched, and is then empty.
        call.answer.setArray("Jobs", jobs);
    };
    RunSOAPOperation("GetJobAttentionOptions", peer, request, response, steps);
}

void ExecuteJobAttentionOption(const KelNet::InternetAddress& peer,
                               const KelSOAP::SOAPBody& request, KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.beforeCheck = AnswerNoJobs;
    steps.work = [](SOAPOperationCall& call) {
        const SOAPJobFilter filter(call.request);
        // ClientID is optional. When it is absent, an empty ID goes to GetUserNameFromSOAPClientID
        // to name the user.
        const std::string clientID = call.request.isParameterPresent("ClientID")
                                         ? call.request.getString("ClientID")
                                         : std::string();
        const uni16string option = call.request.getUni16String("ExecuteJobAttentionOption");
        const uni16string user = GetUserNameFromSOAPClientID(clientID);
        KelSOAP::SOAPArray jobs;
        ForEachFilteredInstalledJob(call, filter, [&](const std::string& jobID, Job& job) {
            call.Log(3, __LINE__, "Executing on job %s", jobID.c_str());
            // The same option and user are executed on each matching job, and one failure does not
            // stop the others.
            const VessaError code = job.ExecuteAttentionOption(option, user);
            if (code != kNoError) {
                call.Log(2, __LINE__, "Error %d on Executing on job %s", static_cast<int>(code),
                         jobID.c_str());
            }
            KelSOAP::SOAPStruct entry;
            entry.setString("JobID", jobID);
            // The state carries the job's code, kNoError when it worked, so a client reads each
            // job's success from here.
            entry.setInt("ExecuteAttentionOptionState", static_cast<int>(code));
            jobs.insertStruct(entry);
        });
        call.answer.setArray("Jobs", jobs);
    };
    RunSOAPOperation("ExecuteJobAttentionOption", peer, request, response, steps);
}

// Six job-control operations share JobControl, each pairing its name with a right check and a Job
// member. Hold and release share one right, the two priority changes share another, and delete and
// abort share a third.
const KelSOAP::RegisterClass gRegisterPutJobOnHold(
    MakeSOAPOperationKey(kPutJobOnHold),
    JobControl<kPutJobOnHold, CheckHoldOrReleaseRight, &Job::PutJobOnHold>);
const KelSOAP::RegisterClass gRegisterReleaseJob(
    MakeSOAPOperationKey(kReleaseJob),
    JobControl<kReleaseJob, CheckHoldOrReleaseRight, &Job::ReleaseJob>);
const KelSOAP::RegisterClass gRegisterIncreasePriority(
    MakeSOAPOperationKey(kIncreasePriority),
    JobControl<kIncreasePriority, CheckPriorityRight, &Job::IncreasePriority>);
const KelSOAP::RegisterClass gRegisterDecreasePriority(
    MakeSOAPOperationKey(kDecreasePriority),
    JobControl<kDecreasePriority, CheckPriorityRight, &Job::DecreasePriority>);
const KelSOAP::RegisterClass gRegisterDeleteServerJob(
    MakeSOAPOperationKey(kDeleteServerJob),
    JobControl<kDeleteServerJob, CheckDeleteOrAbortRight, &Job::DeleteServerJob>);
const KelSOAP::RegisterClass gRegisterAbortServerJob(
    MakeSOAPOperationKey(kAbortServerJob),
    JobControl<kAbortServerJob, CheckDeleteOrAbortRight, &Job::AbortServerJob>);
const KelSOAP::RegisterClass gRegisterGetJobAttentionOptions(
    MakeSOAPOperationKey("GetJobAttentionOptions"), GetJobAttentionOptions);
const KelSOAP::RegisterClass gRegisterExecuteJobAttentionOption(
    MakeSOAPOperationKey("ExecuteJobAttentionOption"), ExecuteJobAttentionOption);

}  // namespace

}  // namespace Vessa
