/*
 * Returns this machine's host name, optionally as the canonical name from getaddrinfo.
 */
#include <nqtypes/NQ_TSocket.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

NQ_TString NQ_TSocket::HostName(bool fullyQualified) {
    char name[256] = {};
    // Passing one byte less than the buffer keeps a terminating zero even if the name is cut
    // short; on failure the answer is localhost.
    if (gethostname(name, sizeof name - 1) != 0) return NQ_TString("localhost");
    if (!fullyQualified) return NQ_TString(name);
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* res = nullptr;
    // If resolution fails or gives no canonical name, the short name is returned instead.
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return NQ_TString(name);
    NQ_TString out(res->ai_canonname ? res->ai_canonname : name);
    freeaddrinfo(res);
    return out;
}
