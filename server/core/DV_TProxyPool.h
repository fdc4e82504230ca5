// A pool of proxies of one kind. A hand-out is a shared pointer; the holder gives the proxy
// back by dropping it. The first free proxy in creation order is handed out; while none is
// free, a new one joins the pool up to its maximum, and beyond that a temporary proxy is
// handed out and dropped by its holder. Entries are never dropped: a proxy whose call failed
// or timed out, or whose service went away, has lost its connection and makes a new one on its
// next call, so nothing that arrives late on the old one is ever read.
#pragma once

#include <KelSys/DateTime.h>
#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TMutex.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TString.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

template <class P>
class DV_TProxyPool {
public:
    using ProxyPtr = boost::shared_ptr<P>;

    struct Entry {
        ProxyPtr proxy;
        // Set when the entry is made and on every hand-out.
        KelSys::DateTime lastHandOut;
    };

    // Makes `minimum` proxies at once; a connection failure throws NQ_EException. Nothing
    // relates the two numbers: a minimum above the maximum is kept as it is.
    DV_TProxyPool(uint32_t minimum, uint32_t maximum, const NQ_TString& host)
        : mHost(host), mMaximum(maximum) {
        for (uint32_t i = 0; i < minimum; ++i) mEntries.push_back(CreateProxy());
    }
    DV_TProxyPool(const DV_TProxyPool&) = delete;
    DV_TProxyPool& operator=(const DV_TProxyPool&) = delete;

    // A proxy for the caller alone. The pool's mutex is held for the whole hand-out, the
    // connection of a new or temporary proxy included. A connection failure throws
    // NQ_EException after the request (and the temporary one) has been counted; no entry is
    // added then.
    ProxyPtr Get() {
        NQ_TScopedLock<NQ_TMutex> lock(mMutex);
        ++mRequests;
        for (Entry& entry : mEntries) {
            if (entry.proxy.use_count() <= 1) {
                entry.lastHandOut = KelSys::DateTime::Now();
                return entry.proxy;
            }
        }
        if (mEntries.size() < mMaximum) {
            mEntries.push_back(CreateProxy());
            return mEntries.back().proxy;
        }
        ++mUnavailable;
        KelSys::DebugLog::Log("DovelServer", 1, "dv_tproxypool", __LINE__,
                              "No proxy available from pool, using a temporary one");
        return CreateProxy().proxy;
    }

    // A new proxy on the pool's host; throws NQ_EException when it cannot connect.
    Entry CreateProxy() const {
        KelSys::DebugLog::Log("DovelServer", 3, "dv_tproxypool", __LINE__, "Setting up proxy %s",
                              P::kClassName);
        Entry entry;
        entry.proxy = ProxyPtr(new P(mHost.c_str()));
        entry.lastHandOut = KelSys::DateTime::Now();
        return entry;
    }

    // {"Pool size", "Pool limit", "Requests", "Unavailable"}.
    NQ_TDict GetStatistics() const {
        NQ_TScopedLock<NQ_TMutex> lock(mMutex);
        NQ_TDict statistics;
        statistics["Pool size"] = NQ_TUInt32(static_cast<uint32_t>(mEntries.size()));
        statistics["Pool limit"] = NQ_TUInt32(mMaximum);
        statistics["Requests"] = NQ_TUInt32(mRequests);
        statistics["Unavailable"] = NQ_TUInt32(mUnavailable);
        return statistics;
    }

private:
    std::vector<Entry> mEntries;  // in creation order
    const NQ_TString mHost;
    const uint32_t mMaximum;
    uint32_t mRequests = 0;
    uint32_t mUnavailable = 0;
    mutable NQ_TMutex mMutex;
};
