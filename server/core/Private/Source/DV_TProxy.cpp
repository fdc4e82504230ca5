#include <core/DV_TProxy.h>

#include <Fsmend/Fsmend.h>

NQ_TString ProxyHost(const char* host) {
    if (host != nullptr && *host != '\0') return NQ_TString(host);
    if (std::optional<std::string> server = getenv_utf8("NQ_SERVER")) return NQ_TString(*server);
    return NQ_TString(host == nullptr ? "" : host);
}

void ConnectProxy(NQM_TClient& client, const char* host, const char* service) {
    client.Connect(ProxyHost(host), NQ_TString(service), 0, NQM_TClient::kLocateByName);
}
