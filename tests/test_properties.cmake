# Run by ctest (not by CMake) once the cases of one Windows test program are
# listed (ctest reads no policy settings: no if(IN_LIST) here), with the
# variables that tests/CMakeLists.txt writes before it:
#   updater_listed_tests      the program's cases
#   updater_required_suites   the suites whose cases get required:<suite>
#   updater_known_failures    Suite.Case;reason;... cases expected to fail
foreach(test IN LISTS updater_listed_tests)
  # Suite.Case, Instance/Suite.Case/Parameter or Suite/Type.Case
  string(REGEX REPLACE "^([^./]+/)?([^./]+).*" "\\2" suite "${test}")
  list(FIND updater_required_suites "${suite}" found)
  if(found GREATER -1)
    set_tests_properties("${test}" PROPERTIES LABELS "required:${suite}")
  endif()
endforeach()

list(LENGTH updater_known_failures count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET updater_known_failures ${i} test)
    list(GET updater_known_failures ${j} reason)
    list(FIND updater_listed_tests "${test}" found)
    if(found GREATER -1)
      set_tests_properties("${test}" PROPERTIES WILL_FAIL TRUE LABELS known-failure)
      message(NOTICE "known failure under Wine (expected to fail): ${test}: ${reason}")
    endif()
  endforeach()
endif()
