// How operation handlers find their jobs: the one a request names, or every one its
// "JobFilter" passes. Callers hold the database's access mutex unless said otherwise: the
// event thread deletes jobs under it.
#pragma once

#include "SOAPHandlerFrame.h"

#include <VessaSOAPServer/SOAPJobFilter.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace Vessa {

// The named job of the call's database; without it, logs the miss and answers kJobNotFound.
Job* FindRequestedJob(SOAPOperationCall& call, const std::string& jobID);

// Answers the code work(Job&) returns for the named job, or kJobNotFound without the job.
template <class Work>
void AnswerForRequestedJob(SOAPOperationCall& call, const std::string& jobID, Work work) {
    if (Job* job = FindRequestedJob(call, jobID)) call.SetError(work(*job));
}

// An empty "Jobs" in the answer: what a call whose walk does not run answers (a step of
// SOAPOperationSteps).
void AnswerNoJobs(SOAPOperationCall& call);

// visit(jobID, job) for every job of the database that the filter passes, in its order.
template <class Visit>
void ForEachFilteredJob(Database& database, const SOAPJobFilter& filter, Visit&& visit) {
    for (auto it = database.GetJobIteratorBegin(); it != database.GetJobIteratorEnd(); ++it) {
        Job* job = it->second;
        if (job == nullptr || !filter.Matches(job)) continue;
        visit(it->first, *job);
    }
}

// The same on the call's database, between the "Begin Iterating Jobs" and "End Iterating
// Jobs" lines; neither line without a database.
template <class Visit>
void ForEachFilteredInstalledJob(const SOAPOperationCall& call, const SOAPJobFilter& filter,
                                 Visit&& visit) {
    if (call.database == nullptr) return;
    call.Log(4, __LINE__, "Begin Iterating Jobs");
    ForEachFilteredJob(*call.database, filter, visit);
    call.Log(4, __LINE__, "End Iterating Jobs");
}

// Reads the request's filter and answers as "Jobs" the structs made of what read(job, records)
// gathers for every job it passes, and as "Error" the worst code read returned. Holds the
// access mutex only while reading; the structs are made after it is released. beginLine and
// endLine are logged around the walk.
template <class Record>
void AnswerWorstOfFilteredJobs(SOAPOperationCall& call, const char* beginLine, const char* endLine,
                               const std::function<int(Job&, std::deque<Record>&)>& read,
                               const std::function<KelSOAP::SOAPStruct(Record&&)>& toSOAP) {
    const SOAPJobFilter filter(call.request);
    call.Log(4, __LINE__, "%s", beginLine);
    std::deque<Record> records;
    int worst = kNoError;
    {
        DatabaseAccessGuard access(call.database);
        if (call.database != nullptr) {
            ForEachFilteredJob(*call.database, filter, [&](const std::string&, Job& job) {
                const int code = read(job, records);
                if (code > worst) worst = code;
            });
        }
    }
    call.Log(4, __LINE__, "%s", endLine);
    KelSOAP::SOAPArray jobs;
    for (Record& record : records) jobs.insertStruct(toSOAP(std::move(record)));
    call.answer.setArray("Jobs", std::move(jobs));
    call.SetError(worst);
}

}  // namespace Vessa
