// One submission to a queue: launches a TaskManager task from the queue's ticket with the
// job record, the inputs, the product part and the outputs folder, and records the task as a
// job of the database. Made by the queue per SubmitJob request and run once.
#pragma once

#include <core/J_TProxy.h>
#include <dbfilter/DB_TFilterSet.h>

#include <Vessa/SubmitJob.h>

#include <KelSys/FileSpec.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <vector>

class DV_TDatabase;
class DV_TParameters;
class DV_TTicket;

class DV_TSubmit : public Vessa::SubmitJob {
public:
    DV_TSubmit(DV_TDatabase* database, Vessa::Queue* queue);
    ~DV_TSubmit() override;

    // Empty until the TaskManager answered the launch.
    const NQ_TString& GetTaskID() const { return mTaskID; }

protected:
    // 0 launched and recorded; 2 no queue; 100 no ticket, no parameter set, a middleware
    // failure with the job record or the inputs, or a launch or record that failed; 1 any
    // other failure there. Once the task runs, later failures are only logged.
    VessaError ExecuteSelf(Vessa::Job** newJob) override;
    // Hands a launched submission's folder (with something in it) to the task as a
    // temporary file; otherwise deletes it.
    void DeleteBaseFolderSelf() override;

private:
    // Job record (ElemServer), inputs and job parameters. Throws on failure.
    void PrepareJobRecord(DV_TTicket& ticket, bool& warning);
    void QueueTaskMessage(const char* key, const NQ_TArray& parameters);
    // Matches the ink selections against the first input's inks (FileServer) and writes
    // them back; false when a selection cannot be read. A failing query is only logged.
    bool UpdateInks(DV_TParameters& parameters);
    // Launch and record under the access mutex; answers the result.
    VessaError LaunchTask(DV_TTicket& ticket, bool warning, Vessa::Job** newJob);
    // A place holder's tag goes once a task owns the folder, so no sweep takes its inputs.
    void RemoveNoTaskTag() const;

    DV_TDatabase* mDatabase;
    NQ_TString mTaskID;
    std::vector<NQ_TDict> mPendingMessages;
};

// For each main file in order: logs it and appends its URL to `inputs`.
void AddInputs(const std::vector<KelSys::FileSpec>& mainFiles, NQ_TArray& inputs);

// The job records of the ElemServer that match the MIS job ID (by order ID, else by name),
// narrowed by the part ID when it is not empty; the first is copied into `record`.
uint32_t MatchJobRecord(const NQ_TString& misJobID, const NQ_TString& misJobPartID,
                        NQ_TDict& record);
// A failing query counts as no record found (logged); `record` is then left as it was.
uint32_t QueryJobRecords(J_TProxy& proxy, const DB_TFilterSet& filters, const NQ_TArray& sortList,
                         NQ_TDict& record);
uint32_t QueryJobRecordsByOrderId(J_TProxy& proxy, const NQ_TString& orderID,
                                  const NQ_TString& partID, NQ_TDict& record);
uint32_t QueryJobRecordsByName(J_TProxy& proxy, const NQ_TString& name, const NQ_TString& partID,
                               NQ_TDict& record);
// Asks the ElemServer for a new job record of each main file in turn until one is accepted.
bool InsertJobRecord(const std::vector<KelSys::FileSpec>& mainFiles, NQ_TDict& record);
// Writes JID, order ID (when the record has one), job name and job folder into the ticket.
void ApplyJobRecord(DV_TTicket& ticket, const NQ_TDict& record);
