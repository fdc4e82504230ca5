# Tests of the parameter sets (label "parameters").
dovel_test(tickets_parameters_test
  SOURCES ParameterSetTest.cpp SimpleParameterTest.cpp UnitParameterTest.cpp PickListParameterTest.cpp DemoTicketsTest.cpp
  LIBS DovelTickets KelSysShared
  LABELS parameters
  TIMEOUT 120
)
dovel_test(tickets_parameters_concurrency_test
  SOURCES ParameterConcurrencyTest.cpp
  LIBS DovelTickets KelSysShared
  LABELS parameters
  CONCURRENCY
  TIMEOUT 300
)
