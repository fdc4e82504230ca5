// The ElemServer's job elements (requests carry "ElemType" "job"). Pooled.
#pragma once

#include <core/DV_TProxy.h>

#include <dbfilter/DB_TFilterSet.h>

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TURL.h>

#include <cstdint>

class TK_TTicket;

class J_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "J_TProxy";
    static constexpr const char* kServiceName = "ElemServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit J_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // The job-parameter definitions, fetched once per proxy; empty until then.
    const NQ_TDict& GetJobParameterDefinitions() const { return mJobParameterDefinitions; }
    int32_t GetQueryHandle() const { return mQueryHandle; }

    // The job-record requests of a submission. Each sends a request dictionary with
    // "ElemType" "job" and throws NQ_EException when the call fails or the answer is of
    // another type. Defined with the submission (DovelDatabase), their only user.

    // "jqacpp": the job records that the filter set selects, sorted by the sort list.
    NQ_TArray jqacpp(const DB_TFilterSet& filters, const NQ_TArray& sortList);
    // "ij": [accepted, name, JID, order ID, job folder] for a new record of the file.
    NQ_TArray ij(const NQ_TURL& file, int32_t flag);
    // "jpdefs_cpp": task name -> job parameters.
    NQ_TDict jpdefs_cpp();
    // "apjp_cpp": element 0 is the ticket with the job's parameters applied. Empty without
    // a request for a resource task ("qmrt") and for a ticket without job parameters.
    NQ_TArray apjp_cpp(const TK_TTicket& ticket, const NQ_TString& jid);
    // "jupd": changes fields of the job record `jid`.
    void jupd(const NQ_TString& jid, const NQ_TDict& update);

    // Adds every job-record field that `record` lacks, with an empty text.
    static void InitJobRecord(NQ_TDict& record);
    // The definitions name the ticket's task, or that of the first ticket of its chain (and
    // so on). The definitions are asked for while this proxy's copy is empty.
    bool HasJobParameters(const TK_TTicket& ticket);
    // Records `actor` ("name@domain") as the job's actor, now.
    void SetJobActor(const NQ_TString& jid, const NQ_TString& actor);

protected:
    NQ_TDict mJobParameterDefinitions;
    int32_t mQueryHandle = kNoQueryHandle;
};
