// The parameter assistant's source of earlier jobs and their parameters; the server program
// implements it and installs it with the database.
#pragma once

#include <KelSys/DateTime.h>
#include <KelSys/Uni16.h>
#include <Vessa/VessaTypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KelSift {
class Filter;
}

namespace KelSOAP {
class SOAPArray;
}

namespace KelTrackParameters {

// Kinds of entry: a submission to a whole queue, or the rest of a job's workflow.
inline constexpr char kQueueKind[] = "VessaQueue";
inline constexpr char kRemainderKind[] = "VessaRemainder";

// The part of a queue name ("step@workflow") after its first "@", or the whole name.
inline KelSys::uni16string WorkflowPartOf(const KelSys::uni16string& queueName) {
    const std::size_t at = queueName.find(u'@');
    return at == KelSys::uni16string::npos ? queueName : queueName.substr(at + 1);
}

// One earlier job, also the in/out entry of a parameter look-up.
struct JobEntryFetchResult {
    KelSys::uni16string fileName;
    KelSys::uni16string userName;
    // WorkflowPartOf(queueName).
    KelSys::uni16string workflowName;
    // Step name "@" workflow name.
    KelSys::uni16string queueName;
    KelSys::uni16string serverName;
    // kQueueKind or kRemainderKind.
    std::string queueKind;
    // 1 for a stored submission.
    std::int32_t kindNumber = 0;
    KelSys::DateTime dateTime;
    std::string jobID;
    KelSys::uni16string misJobID;
};

}  // namespace KelTrackParameters

// Called from several worker threads at once.
class KelTrackParametersAccessor {
public:
    KelTrackParametersAccessor() = default;
    KelTrackParametersAccessor(const KelTrackParametersAccessor&) = delete;
    KelTrackParametersAccessor& operator=(const KelTrackParametersAccessor&) = delete;
    virtual ~KelTrackParametersAccessor();

    // Records the parameters of a submission (groups in the parameter wire form).
    virtual bool StoreSubmitParameters(const KelTrackParameters::JobEntryFetchResult& entry,
                                       const KelSOAP::SOAPArray& groups) = 0;
    virtual bool GetPreviousJobs(const KelSift::Filter& filter,
                                 std::vector<KelTrackParameters::JobEntryFetchResult>& results,
                                 std::int32_t skip, std::int32_t max) = 0;
    // The parameters of the job that the entry names; fills the entry.
    virtual bool GetJobParameters(KelTrackParameters::JobEntryFetchResult& entry,
                                  Vessa::ParametersPtr& parameters) = 0;
    // True when it gave the text of the last failure.
    virtual bool GetLastErrorMessage(std::string& text) = 0;
};
