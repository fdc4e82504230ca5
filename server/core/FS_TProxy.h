// The FileServer: ink queries of submitted files. Made for one use, never pooled.
#pragma once

#include <core/DV_TProxy.h>

#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TURL.h>

class FS_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "FS_TProxy";
    static constexpr const char* kServiceName = "FileServer";

    // Connects at once to the given host, else to NQ_SERVER as it is set at this moment
    // (see ProxyHost); throws NQ_EException when the service is down.
    explicit FS_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // "Query" with the file, the query dictionary and the flag; the answer replaces `query`.
    // Throws NQ_EException when the call fails or the answer is no dictionary (`query` is
    // then unchanged).
    void Query(const NQ_TURL& file, NQ_TDict& query, bool flag);
};
