// The HistoryServer: finished tasks. Pooled; one more per previous-job list. A holder that
// opens a history query keeps the proxy until it has closed the query: the handle lives
// here, and a proxy destroyed with a query open closes it first.
#pragma once

#include <core/DV_TProxy.h>

class HIS_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "HIS_TProxy";
    static constexpr const char* kServiceName = "HistoryServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit HIS_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }
    // Sends "QC" for an open query; never throws.
    ~HIS_TProxy() override;

    int32_t GetQueryHandle() const { return mQueryHandle; }

protected:
    // Sends "QC" with the open handle, if any. The handle is kNoQueryHandle afterwards,
    // whatever the service answered, so the proxy never refuses later queries. Throws what
    // the call threw.
    void CloseQuery();

    int32_t mQueryHandle = kNoQueryHandle;
};
