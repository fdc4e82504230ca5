// The ElemServer's to-do elements (requests carry "ElemType" "todo"). Pooled.
#pragma once

#include <core/DV_TProxy.h>
#include <dbfilter/DB_TFilterSet.h>

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>

class TD_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "TD_TProxy";
    static constexpr const char* kServiceName = "ElemServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit TD_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // "qa_cpp" on to-do elements: the items the filter set selects.
    NQ_TArray qa_cpp(const DB_TFilterSet& filters, const NQ_TArray& columns);
    // "upd_cpp" on one to-do element: the update dictionary and the answering user
    // ("user@domain"); the answer is not read.
    void upd_cpp(const NQ_TString& todoID, const NQ_TDict& update, const NQ_TString& user);
};
