// The ElemServer's job elements (requests carry "ElemType" "job"). Pooled.
#pragma once

#include <core/DV_TProxy.h>

#include <nqtypes/NQ_TDict.h>

class J_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "J_TProxy";
    static constexpr const char* kServiceName = "ElemServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit J_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // The job-parameter definitions, fetched once per proxy; empty until then.
    const NQ_TDict& GetJobParameterDefinitions() const { return mJobParameterDefinitions; }
    int32_t GetQueryHandle() const { return mQueryHandle; }

protected:
    NQ_TDict mJobParameterDefinitions;
    int32_t mQueryHandle = kNoQueryHandle;
};
