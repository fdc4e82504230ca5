// nqcmd: call a middleware service by name from the shell.
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <nqtypes/nqtypes.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ValueSyntax.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitException = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kMaxPositional = 4;

const char* const kUsage =
    "usage: nqcmd [--host H] [--port P] [--timeout MS] [--json] [--out FILE]\n"
    "             SERVICE METHOD [ARG...]\n"
    "       nqcmd [options] SERVICE M=METHOD [P1=ARG] [KEY=ARG...]\n"
    "  The service is found by name through the locator on H (default: NQ_SERVER, else\n"
    "  127.0.0.1; locator port NQ_LOCATOR_PORT, else 8088); --port P connects to P directly.\n"
    "  ARG: empty | illegal | @FILE | bool:true | i8: u8: i16: u16: i32: u32: i64: u64:\n"
    "       f32: f64: | str:TEXT | url:URL | user:NAME@DOMAIN | time:YYYY-MM-DDTHH:MM:SS[.f]Z\n"
    "       | interval:SECONDS | dict:{k=ARG, ...} | list:[ARG, ...] | array:[...] | tree:{...}\n"
    "       untyped: {..} dict, [..] list, true/false, integers i32, decimals f64, else text.\n"
    "  --out FILE writes the answer packed, for a later @FILE.\n"
    "  Exit: 0 answer, 1 exception (printed with its class), 2 usage or argument error.\n";

// Returns true only when the text has an '=' after at least one character and every character
// before it is a letter, digit, '_' or '.'. So "M=Get" and "dv.pool=1" count as entries, but "=x",
// "a b=1" and "str:a=b" do not. A typed positional argument that contains '=' therefore stays
// positional.
bool IsDictEntry(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = arg[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    }
    return true;
}

// In JSON mode the exception goes to stdout under an "exception" key. In text mode its data
// appears in brackets only when it is not empty.
void PrintException(const NQ_EException& e, bool json) {
    if (json) {
        std::cout << "{\"exception\":" << nqcmd::ExceptionToJSON(e) << "}\n";
        return;
    }
    std::cout << "exception " << e.ClassName() << ": " << e.NQ_Message().Utf8();
    if (!e.NQ_Data().IsEmpty()) std::cout << " [" << e.NQ_Data().ToString() << "]";
    std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string host;
    // NQ_SERVER only sets the starting value. Options are read in order, so a later --host
    // replaces it.
    if (const char* env = std::getenv("NQ_SERVER")) host = env;
    uint16_t port = 0;
    uint32_t timeout = NQM_kNoTimeLimit;
    bool json = false;
    std::string outFile;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argv element as the option's value. If the option is the last word, it
        // exits with the usage code.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "nqcmd: " << a << " needs a value\n" << kUsage;
                std::exit(kExitUsage);
            }
            return argv[++i];
        };
        // Once the first non-option word has been seen, every later word goes into rest as it is.
        // A "--json" after SERVICE is therefore sent as an argument.
        if (!rest.empty())
            rest.push_back(a);
        else if (a == "--host")
            host = next();
        else if (a == "--port" || a == "--timeout") {
            const std::string v = next();
            char* end = nullptr;
            // Parses in base 10. The value is rejected when it is empty, has trailing characters,
            // is above the limit, or is port 0. For example, "--port 70000" exceeds 65535, and
            // "8088x" leaves end pointing at 'x'.
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            const unsigned long max = a == "--port" ? 65535ul : 0xFFFFFFFFul;
            if (v.empty() || *end != '\0' || n > max || (a == "--port" && n == 0)) {
                std::cerr << "nqcmd: bad value for " << a << ": " << v << "\n";
                return kExitUsage;
            }
            if (a == "--port")
                port = static_cast<uint16_t>(n);
            else
                timeout = static_cast<uint32_t>(n);
        } else if (a == "--json")
            json = true;
        else if (a == "--out")
            outFile = next();
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return kExitOk;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            std::cerr << "nqcmd: unknown option " << a << "\n" << kUsage;
            return kExitUsage;
        } else {
            rest.push_back(a);
        }
    }
    // At least SERVICE and a method word (or first KEY=ARG) are needed.
    if (rest.size() < 2) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string service = rest[0];
    NQ_TDict request;
    try {
        // The second word decides the form. If it looks like KEY=ARG, the whole request is dict
        // form and every later word must be KEY=ARG as well.
        if (IsDictEntry(rest[1])) {
            for (std::size_t i = 1; i < rest.size(); ++i) {
                if (!IsDictEntry(rest[i])) {
                    std::cerr << "nqcmd: expected KEY=ARG, got " << rest[i] << "\n";
                    return kExitUsage;
                }
                const std::size_t eq = rest[i].find('=');
                request[NQ_TString(rest[i].substr(0, eq))] =
                    nqcmd::ParseValue(rest[i].substr(eq + 1));
            }
            // M must parse to a text. "M=42" becomes an i32 and is refused, while "M=str:42" or
            // "M=Get" passes.
            if (!request["M"].Is<NQ_TString>()) {
                std::cerr << "nqcmd: the request needs M=METHOD\n";
                return kExitUsage;
            }
        } else {
            // In positional form the method name is used as raw text and is never parsed.
            request["M"] = NQ_TAny(rest[1]);
            if (rest.size() - 2 > kMaxPositional)
                std::cerr << "nqcmd: note: more than 4 arguments, sent as P1..P" << rest.size() - 2
                          << "\n";
            // Arguments are numbered from P1: "nqcmd S Get 1 x" sends P1=i32:1 and P2=str:"x".
            for (std::size_t i = 2; i < rest.size(); ++i)
                request[NQ_TString::Format("P%zu", i - 1)] = nqcmd::ParseValue(rest[i]);
        }
    } catch (const NQ_EException& e) {
        std::cerr << "nqcmd: " << e.NQ_Message().Utf8() << "\n";
        return kExitUsage;
    }

    try {
        NQM_TClient client;
        client.SetCallTimeOut(timeout);
        // A nonzero port connects to host:port directly. Otherwise the service is located by name
        // through the locator on host.
        if (port != 0)
            client.Connect(NQ_TString(host), port);
        else
            client.Connect(NQ_TString(host), NQ_TString(service), 0, NQM_TClient::kLocateByName);
        const NQ_TAny answer = client.RPC(request);
        // The packed answer is written before anything is printed. A write failure exits with 2,
        // and the answer is not printed.
        if (!outFile.empty()) {
            std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
            out << NQ_PackValue(answer);
            if (!out) {
                std::cerr << "nqcmd: cannot write " << outFile << "\n";
                return kExitUsage;
            }
        }
        if (json)
            std::cout << "{\"answer\":" << nqcmd::ToJSON(answer) << "}\n";
        else
            std::cout << answer.ToString() << "\n";
        return kExitOk;
    } catch (const NQ_EException& e) {
        PrintException(e, json);
        return kExitException;
    }
}
