// A middleware service for the process tests: `varrow_echo_service --tickets DIR
// [--var NAME=VALUE ...]`. Serves on a free loopback port without a name and
// prints "READY <port>". Methods: "Echo"(value) -> [class name as received,
// value]; "Load"(path) and "TicketAttributes"(task type) from DIR; "Stop".
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TServer.h>
#include <Varrow/TK_TTicketFolder.h>
#include <Varrow/Varrow.h>

#include <nqtypes/nqtypes.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::unique_ptr<TK_TTicketFolder> gFolder;

void Processor(NQM_TServer& server, const NQ_TDict& request, NQ_TAny& answer, void*) {
    const NQ_TString& m = NQ_DYNAMIC_CAST(NQ_TString, request["M"]);
    if (m == "Echo") {
        answer = NQ_TAny(NQ_TArray{NQ_TString(request["P1"].ClassName()), request["P1"]});
    } else if (m == "Load") {
        answer = NQ_TAny(gFolder->Load(NQ_DYNAMIC_CAST(NQ_TString, request["P1"])).ticket);
    } else if (m == "TicketAttributes") {
        answer = NQ_TAny(gFolder->TicketAttributes(NQ_DYNAMIC_CAST(NQ_TString, request["P1"])));
    } else if (m == "Stop") {
        server.Shutdown();
        answer = NQ_TAny(NQ_TBool(true));
    } else {
        NQ_THROW(NQ_EException(NQ_TString("No such method"), NQ_TAny(m)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string tickets;
    TK_TTicketFileOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = argv[i + 1];
        if (a == "--tickets") {
            tickets = v;
        } else if (a == "--var" && v.find('=') != std::string::npos) {
            options.variables[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
        }
    }
    try {
        gFolder = std::make_unique<TK_TTicketFolder>(tickets, options);
        NQM_TServer server{NQ_TString()};
        server.SetProcessor(&Processor, nullptr);
        server.SetTimeOut(-1);
        std::printf("READY %u\n", static_cast<unsigned>(server.Port()));
        std::fflush(stdout);
        server.EventLoop();
    } catch (const NQ_EException& e) {
        std::fprintf(stderr, "varrow_echo_service: %s\n", e.what());
        return 1;
    }
    return 0;
}
