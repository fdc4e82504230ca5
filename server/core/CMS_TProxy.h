// The colour service NQCMS: ink names. Pooled.
#pragma once

#include <core/DV_TProxy.h>

class CMS_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "CMS_TProxy";
    static constexpr const char* kServiceName = "NQCMS";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit CMS_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }
};
