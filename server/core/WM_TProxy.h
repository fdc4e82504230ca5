// The workflow manager WFMgr: resource values of tickets. Pooled.
#pragma once

#include <core/DV_TProxy.h>

class WM_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "WM_TProxy";
    static constexpr const char* kServiceName = "WFMgr";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit WM_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }
};
