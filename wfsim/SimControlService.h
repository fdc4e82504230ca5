#pragma once

#include <wfsim/SimService.h>

namespace WorkflowSim {

class Simulator;

// The control service "SimControl" of tests and operators: stop and
// start a service, publish an event, run or step the simulated clock, dump the state.
class SimControlService : public SimService {
public:
    explicit SimControlService(Simulator& simulator) : mSimulator(simulator) {}

    const char* Name() const override;
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;

private:
    Simulator& mSimulator;
};

}  // namespace WorkflowSim
