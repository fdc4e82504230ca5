# Parameter sets of DovelTickets: the set and its groups, the value strategies, the factory
# table and one file pair per parameter family.
find_package(Boost 1.74 REQUIRED COMPONENTS regex)
target_sources(DovelTickets PRIVATE
  Private/Source/DV_TDefaultsFactory.cpp
  Private/Source/DV_TInkMatching.cpp
  Private/Source/DV_TInkSelectionParameter.cpp
  Private/Source/DV_TLookupParameters.cpp
  Private/Source/DV_TParameter.cpp
  Private/Source/DV_TParameterFactory.cpp
  Private/Source/DV_TParameterList.cpp
  Private/Source/DV_TParameterValueStrategy.cpp
  Private/Source/DV_TParameters.cpp
  Private/Source/DV_TPickListParameters.cpp
  Private/Source/DV_TSimpleParameter.cpp
  Private/Source/DV_TSmartValue.cpp
  Private/Source/DV_TUnitParameter.cpp
)
# Public: the lookup parameters' header hands out compiled entry expressions.
target_link_libraries(DovelTickets PUBLIC VessaShared KelSysShared Boost::regex)
