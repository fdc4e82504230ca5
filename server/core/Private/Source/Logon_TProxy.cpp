/*
 * Calls on the logon service: listing administrators, listing the users holding a right, listing
 * all users, logging a user on and setting an application name. Each call sends the method and its
 * arguments, then casts the answer to the expected type, and the cast throws NQ_EException on a
 * mismatch. A client's IPv4 address and port travel together as one dictionary built by
 * AddressDictionary.
 */
#include <core/Logon_TProxy.h>

#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TScalar.h>

namespace {

// {"Addr": IPv4 as a·2²⁴+b·2¹⁶+c·2⁸+d, "Port": port}
NQ_TDict AddressDictionary(uint32_t address, uint16_t port) {
    NQ_TDict dictionary;
    dictionary["Addr"] = NQ_TUInt32(address);
    dictionary["Port"] = NQ_TUInt16(port);
    return dictionary;
}

}  // namespace

NQ_TList Logon_TProxy::GetNQAdmins() {
    const NQ_TAny answer = RPC(NQ_TString("GetNQAdmins"));
    return NQ_DYNAMIC_CAST(NQ_TList, answer);
}

NQ_TList Logon_TProxy::GetGrantedUsers(const NQ_TString& rightKey) {
    const NQ_TAny answer = RPC(NQ_TString("GetGrantedUsers"), NQ_TAny(rightKey));
    return NQ_DYNAMIC_CAST(NQ_TList, answer);
}

NQ_TList Logon_TProxy::GetUsers() {
    const NQ_TAny answer = RPC(NQ_TString("GetUsers"));
    return NQ_DYNAMIC_CAST(NQ_TList, answer);
}

NQ_TUserInfo Logon_TProxy::Logon(const NQ_TString& logonName, const NQ_TString& password,
                                 uint32_t address, uint16_t port) {
    NQ_TDict request;
    request["M"] = NQ_TString("Logon");
    request["P1"] = logonName;
    request["P2"] = password;
    // P3 through P7 are each sent as "*".
    for (const char* key : {"P3", "P4", "P5", "P6", "P7"}) request[key] = NQ_TString("*");
    request["P8"] = AddressDictionary(address, port);
    NQ_TAny answer;
    // This call receives the answer through RPC's out-parameter rather than its return value.
    RPC(request, answer);
    return NQ_DYNAMIC_CAST(NQ_TUserInfo, answer);
}

bool Logon_TProxy::SetApplicationName(const NQ_TString& applicationName, uint32_t address,
                                      uint16_t port) {
    const NQ_TAny answer = RPC(NQ_TString("SetApplicationName"), NQ_TAny(applicationName),
                               NQ_TAny(AddressDictionary(address, port)));
    // The answer must be an NQ_TBool, and anything else throws from the cast.
    return NQ_DYNAMIC_CAST(NQ_TBool, answer).Value();
}
