#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTime.h>

#include <cstdint>
#include <string>

namespace WorkflowSim {

// Identifies one client connection of a service while it is open.
using ConnectionId = uint64_t;

// One simulated service: answers requests in the middleware's dictionary form ("M" the
// method, "P1".. the arguments). Its state outlives stops and starts of its middleware
// server. Handle may run on several threads at once.
class SimService {
public:
    virtual ~SimService() = default;

    virtual const char* Name() const = 0;
    // A second name that the service also answers as (null: none); it is stopped and
    // started with the service.
    virtual const char* AliasName() const { return nullptr; }
    // Fills the answer or throws NQ_EException (or a registered subclass).
    virtual void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) = 0;
    // A client connection has closed (also every connection when the service stops).
    virtual void ConnectionClosed(ConnectionId connection) {}
    // Adds what tests should see of the service's state (SimControl "Dump").
    virtual void DumpState(NQ_TDict& state) const {}

    // Request helpers; each throws NQ_EException naming the problem.
    static std::string Method(const NQ_TDict& request);
    // "P<n>", from 1; throws when absent.
    static const NQ_TAny& Argument(const NQ_TDict& request, int n);
    static bool HasArgument(const NQ_TDict& request, int n);
    static NQ_TString TextArgument(const NQ_TDict& request, int n);
    // Any integer class, checked against the range.
    static int64_t IntegerArgument(const NQ_TDict& request, int n, int64_t min, int64_t max);
    static const NQ_TDict& DictArgument(const NQ_TDict& request, int n);

    // Answer helpers: a text value, and a clock reading (microseconds since the epoch) as
    // a middleware time.
    static NQ_TAny Text(const std::string& text);
    static NQ_TTime TimeOf(int64_t micros);

    [[noreturn]] static void ThrowNoSuchMethod(const std::string& method);
    [[noreturn]] static void Throw(const std::string& message);
};

}  // namespace WorkflowSim
