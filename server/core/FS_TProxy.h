// The FileServer: ink queries of submitted files. Made for one use.
#pragma once

#include <core/DV_TProxy.h>

class FS_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "FS_TProxy";
    static constexpr const char* kServiceName = "FileServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit FS_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }
};
