// The HistoryServer: finished tasks. Pooled; one more per previous-job list. A holder that
// opens a history query keeps the proxy until it has closed the query: the handle lives
// here, and a proxy destroyed with a query open closes it first.
#pragma once

#include <core/DV_TProxy.h>
#include <dbfilter/DB_TFilterSet.h>

#include <Varrow/TK_TTicket.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TString.h>

class HIS_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "HIS_TProxy";
    static constexpr const char* kServiceName = "HistoryServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit HIS_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }
    // Sends "QC" for an open query; never throws.
    ~HIS_TProxy() override;

    // kNoQueryHandle, -1 (an open query with nothing to fetch) or the HistoryServer's handle.
    int32_t GetQueryHandle() const { return mQueryHandle; }

    // Opens a record query: "QS" with the filter set (with `topLevelOnly`, narrowed to
    // records without a parent) and the sort order; answers the number of records found.
    // Throws "Close previous query first." while a query is open.
    int32_t QS(bool topLevelOnly, const DB_TFilterSet& filters, const NQ_TArray& sortOrder);
    // Records first up to end of the open query (numbered from 1). Throws "No query
    // active." without a query; a query with nothing to fetch answers none without a call.
    NQ_TArray Q(int32_t first, int32_t end);
    // Closes the open query ("QC" unless it had nothing to fetch). Throws "No query
    // active." without a query; the handle names no query afterwards in every case.
    void QC();
    // Every record matching the filter set, in the sort order ("QA").
    NQ_TArray QA(const DB_TFilterSet& filters, const NQ_TArray& sortOrder);
    // The ticket with which the record's task ran ("GetTicket").
    TK_TTicket GetTicket(const NQ_TString& recordID);

protected:
    // Sends "QC" with the open handle, if any. The handle is kNoQueryHandle afterwards,
    // whatever the service answered, so the proxy never refuses later queries. Throws what
    // the call threw.
    void CloseQuery();

    int32_t mQueryHandle = kNoQueryHandle;
};
