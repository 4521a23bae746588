# Parts of the build that are left out, for a missing prerequisite or by
# choice. Each says so in one line when CMake configures, and the test
# summary lists it among the tests that did not run, under a name that gives
# the reason, e.g. "Python package left out: apt-get install python3-numpy
# pybind11-dev". The names are short, as ctest pads every test's name to the
# longest.

# Records that `what` is left out because of `why`.
function(kabs_left_out what why)
  message(STATUS "${what} left out: ${why}")
  set_property(GLOBAL APPEND PROPERTY KABS_LEFT_OUT "${what} left out: ${why}")
endfunction()

# The Debian packages of `missing` to install, as `why` for kabs_left_out.
function(kabs_missing_packages out missing)
  list(JOIN missing " " names)
  set(${out} "apt-get install ${names}" PARENT_SCOPE)
endfunction()

# One test per part left out, which ctest reports as skipped; called once
# every part of the build is read.
function(kabs_add_left_out_tests)
  get_property(parts GLOBAL PROPERTY KABS_LEFT_OUT)
  foreach(part IN LISTS parts)
    add_test(NAME "${part}" COMMAND ${CMAKE_COMMAND} -E echo "${part}")
    set_tests_properties("${part}" PROPERTIES SKIP_REGULAR_EXPRESSION " left out: ")
  endforeach()
endfunction()
