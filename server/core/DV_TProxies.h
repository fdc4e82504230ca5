// The process-wide proxy pools of the sibling services, and the server's host and
// configuration on which they are built.
#pragma once

#include <core/CMS_TProxy.h>
#include <core/DV_TProxyPool.h>
#include <core/HIS_TProxy.h>
#include <core/J_TProxy.h>
#include <core/Logon_TProxy.h>
#include <core/TD_TProxy.h>
#include <core/TK_TProxy.h>
#include <core/TM_TProxy.h>
#include <core/WM_TProxy.h>

#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTree.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>

class DV_TProxies {
public:
    // Reads each pool's maximum and minimum from the tree ("dv.max.pool.<name>",
    // "dv.min.pool.<name>") and builds the pools in the order cms, history, job, logon, tm,
    // ticket, todo, wm. Throws NQ_EException when a pool's minimum cannot connect.
    DV_TProxies(const NQ_TString& host, const NQ_TTree& tree);
    DV_TProxies(const DV_TProxies&) = delete;
    DV_TProxies& operator=(const DV_TProxies&) = delete;

    // The one instance of the process, built on the first call from ReadServerConfiguration
    // and GetServerHost and kept until exit. A failed build throws and is tried again by the
    // next call; concurrent first calls wait for one build.
    static DV_TProxies& Instance();

    boost::shared_ptr<CMS_TProxy> GetCMSProxy() { return mCMS.Get(); }
    boost::shared_ptr<HIS_TProxy> GetHistoryProxy() { return mHistory.Get(); }
    boost::shared_ptr<J_TProxy> GetJobProxy() { return mJob.Get(); }
    boost::shared_ptr<Logon_TProxy> GetLogonProxy() { return mLogon.Get(); }
    boost::shared_ptr<TM_TProxy> GetTMProxy() { return mTM.Get(); }
    boost::shared_ptr<TK_TProxy> GetTicketProxy() { return mTicket.Get(); }
    boost::shared_ptr<TD_TProxy> GetTodoProxy() { return mTodo.Get(); }
    boost::shared_ptr<WM_TProxy> GetWMProxy() { return mWM.Get(); }

    // Each pool's statistics under its name: "CMS", "HistoryServer", "JobServer",
    // "LogonServer", "TaskManager", "TicketServer", "TodoServer", "WorkflowManager".
    NQ_TDict GetStatistics() const;

private:
    // Members in pool order: built in it, destroyed in reverse.
    DV_TProxyPool<CMS_TProxy> mCMS;
    DV_TProxyPool<HIS_TProxy> mHistory;
    DV_TProxyPool<J_TProxy> mJob;
    DV_TProxyPool<Logon_TProxy> mLogon;
    DV_TProxyPool<TM_TProxy> mTM;
    DV_TProxyPool<TK_TProxy> mTicket;
    DV_TProxyPool<TD_TProxy> mTodo;
    DV_TProxyPool<WM_TProxy> mWM;
};

// A host name as the server compares hosts: ASCII letters in lower case, a trailing dot
// dropped.
NQ_TString NormalizeHost(const NQ_TString& host);
// NQ_SERVER, read once (on the first call), normalised (NormalizeHost) and kept; empty when
// it is not set.
NQ_TString GetServerHost();

// The configuration tree "Resources/Dovel/Server" from CFS; an empty tree when CFS cannot be
// reached or has no such tree. Nothing is logged.
NQ_TTree ReadServerConfiguration();

// The key's value read as NQ_TUInt32; the default when it is absent or of another class.
uint32_t ReadPoolSetting(const NQ_TTree& tree, const NQ_TString& key, uint32_t defaultValue);

// The time limit in ms of one sibling-service call that "dv.rpc.timeout" (seconds, an
// NQ_TUInt32) gives: kDefaultRPCTimeOutSeconds when it is absent or of another class,
// NQM_kNoTimeLimit for 0.
uint32_t ReadRPCTimeOut(const NQ_TTree& tree);
