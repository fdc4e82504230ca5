// The TaskManager: tasks. Pooled. A holder that opens a task query keeps the proxy until it
// has closed the query: the handle lives here.
#pragma once

#include <core/DV_TProxy.h>
#include <dbfilter/DB_TFilterSet.h>

#include <Varrow/TK_TTicket.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TURL.h>

class TM_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "TM_TProxy";
    static constexpr const char* kServiceName = "TaskManager";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit TM_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // kNoQueryHandle, -1 (an open query with nothing to fetch) or the TaskManager's handle.
    int32_t GetQueryHandle() const { return mQueryHandle; }

    // Opens a task query: "QTO" with the filter set and the sort order; answers the number
    // of tasks found. Throws "Close previous query first." while a query is open.
    int32_t QTO(const DB_TFilterSet& filters, const NQ_TArray& sortOrder);
    // Rows first..last (numbered from 1) of the open query; row 0 is the column header.
    // Throws "No query active." without a query; a query with nothing to fetch answers
    // one element without a call.
    NQ_TArray QTG(int32_t first, int32_t last);
    // Closes the open query ("QTC" unless it had nothing to fetch). Throws "No query
    // active." without a query; the handle names no query afterwards in every case.
    void QTC();
    // Every task matching the filter set, in the sort order ("QTA"): element 0 is the column
    // header, then the tasks.
    NQ_TArray QTA(const DB_TFilterSet& filters, const NQ_TArray& sortOrder);
    // "GetMessages": element 0 is the task's message total, then up to `count` messages
    // from number `first` on (counting from 1).
    NQ_TArray GetMessages(const NQ_TString& taskID, int32_t first, int32_t count);
    // "GetTaskTicket" with the task ID and true.
    TK_TTicket GetTaskTicket(const NQ_TString& taskID);
    // Task control, each with a list of task IDs; the answer is not read.
    void HoldTask(const NQ_TList& taskIDs);
    void ReleaseTask(const NQ_TList& taskIDs);
    void CancelTask(const NQ_TList& taskIDs);
    void MoveToTrash(const NQ_TList& taskIDs);
    void SetPriority(const NQ_TList& taskIDs, int8_t priority);

    // Launches a task: "CTPP" with the ticket (it travels as a plain TK_TTicket), the list,
    // the job-record warning flag and the resource values; answers the new task's ID.
    // Throws NQ_EException when the call fails or the answer is no text.
    NQ_TString CTPP(const TK_TTicket& ticket, const NQ_TList& list, bool warning,
                    const NQ_TDict& resourceValues);
    // "AddMessage": a task message ("Severity", "Message", "Parameters") for the task.
    void AddMessage(const NQ_TString& taskID, const NQ_TDict& message);
    // "RegisterTempFile": the folder goes with the task when the task is removed.
    void RegisterTempFile(const NQ_TString& taskID, const NQ_TURL& folder, bool flag);

protected:
    int32_t mQueryHandle = kNoQueryHandle;
};
