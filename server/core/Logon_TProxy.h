// The LogonServer: users, administrators and rights, and logon sessions. Pooled for right
// checks; one more per logged-in client, whose connection is its session.
#pragma once

#include <core/DV_TProxy.h>

#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <cstdint>

class Logon_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "Logon_TProxy";
    static constexpr const char* kServiceName = "LogonServer";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit Logon_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // Every answer is read as the class named; another class throws NQ_EException.
    NQ_TList GetNQAdmins();
    NQ_TList GetGrantedUsers(const NQ_TString& rightKey);
    NQ_TList GetUsers();
    // Checks a logon name and password; NQ_ENoSuchUser or NQ_EThreadIllegalUserOrPassword
    // when refused. The password travels only in this request.
    NQ_TUserInfo Logon(const NQ_TString& logonName, const NQ_TString& password, uint32_t address,
                       uint16_t port);
    // Tags this connection as a session of the application.
    bool SetApplicationName(const NQ_TString& applicationName, uint32_t address, uint16_t port);
};
