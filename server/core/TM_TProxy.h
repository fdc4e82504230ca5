// The TaskManager: tasks. Pooled. A holder that opens a task query keeps the proxy until it
// has closed the query: the handle lives here.
#pragma once

#include <core/DV_TProxy.h>

class TM_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "TM_TProxy";
    static constexpr const char* kServiceName = "TaskManager";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit TM_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // kNoQueryHandle, -1 (an open query with nothing to fetch) or the TaskManager's handle.
    int32_t GetQueryHandle() const { return mQueryHandle; }

protected:
    int32_t mQueryHandle = kNoQueryHandle;
};
