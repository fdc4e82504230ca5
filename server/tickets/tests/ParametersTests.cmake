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
# Ink selections against the demo installation's colour service.
dovel_test(tickets_ink_test
  SOURCES InkSelectionTest.cpp InkMatchingTest.cpp InkFileTest.cpp
  LIBS DovelTickets WorkflowSim KelSysShared NQLocalization DovelTestCommon
  LABELS parameters
  TIMEOUT 180
)
if(TARGET tickets_ink_test)
  target_include_directories(tickets_ink_test PRIVATE ${CMAKE_SOURCE_DIR}/server/core/tests)
endif()
dovel_test(tickets_ink_concurrency_test
  SOURCES InkConcurrencyTest.cpp
  LIBS DovelTickets WorkflowSim KelSysShared
  LABELS parameters
  CONCURRENCY
  TIMEOUT 300
)
if(TARGET tickets_ink_concurrency_test)
  target_include_directories(tickets_ink_concurrency_test PRIVATE
    ${CMAKE_SOURCE_DIR}/server/core/tests)
endif()
dovel_test(tickets_list_parameters_test
  SOURCES ListParameterTest.cpp
  LIBS DovelTickets VessaSOAPServerShared KelSysShared
  LABELS parameters
  TIMEOUT 120
)
dovel_test(tickets_lookup_parameters_test
  SOURCES LookupParameterTest.cpp
  LIBS DovelTickets WorkflowSim KelSysShared NQLocalization
  LABELS parameters
  TIMEOUT 180
)
if(TARGET tickets_lookup_parameters_test)
  target_include_directories(tickets_lookup_parameters_test PRIVATE
    ${CMAKE_SOURCE_DIR}/server/core/tests)
endif()
