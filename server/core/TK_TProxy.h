// The TicketServer: workflow tickets. Pooled; one more per ticket test command.
#pragma once

#include <core/DV_TProxy.h>

#include <Varrow/TK_TTicket.h>
#include <nqtypes/NQ_TList.h>

class TK_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "TK_TProxy";
    static constexpr const char* kServiceName = "TicketServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit TK_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // "TicketAttributes": one dictionary per ticket of a task type.
    NQ_TList TicketAttributes(const NQ_TString& taskType, const NQ_TString& a2,
                              const NQ_TString& a3);
    // "Load": the ticket at "TaskType/Name".
    TK_TTicket Load(const NQ_TString& path);
};
