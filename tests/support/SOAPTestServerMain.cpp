// soap-testserver: the job service's real front over the in-memory test model, for
// end-to-end tests and demonstrations. See README.md.
#include "TestServerProgram.h"

int main(int argc, char** argv) {
    SOAPTest::TestServerProgram program;
    program.name = "soap-testserver";
    return SOAPTest::RunTestServerProgram(program, argc, argv);
}
