// The TicketServer: workflow tickets. Pooled; one more per ticket test command.
#pragma once

#include <core/DV_TProxy.h>

class TK_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "TK_TProxy";
    static constexpr const char* kServiceName = "TicketServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit TK_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }
};
