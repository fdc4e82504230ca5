// The container service (spelled so on the wire): job containers. Made for one use.
#pragma once

#include <core/DV_TProxy.h>

#include <nqtypes/NQ_TDict.h>

class CW_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "CW_TProxy";
    static constexpr const char* kServiceName = "Containerserver";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit CW_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // "GetJobContainers": container name -> description.
    NQ_TDict GetJobContainers(bool flag);
};
