// The workflow manager WFMgr: resource values of tickets. Pooled.
#pragma once

#include <core/DV_TProxy.h>

#include <nqtypes/NQ_TArray.h>

class TK_TTicket;

class WM_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "WM_TProxy";
    static constexpr const char* kServiceName = "WFMgr";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit WM_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // "CalcPPValues" with the ticket (sent as a plain TK_TTicket): [resource path -> value,
    // resource path -> NQ_EException]. Throws NQ_EException when the call fails or the answer
    // is no array. Defined with the tickets (DovelTickets), its only users.
    NQ_TArray CalcPPValues(const TK_TTicket& ticket);
};
