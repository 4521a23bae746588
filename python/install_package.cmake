# Installs the package expfit where the interpreter it was built for looks
# for the packages of the prefix given at install time, as its sysconfig lays
# them out (install_dir.py), and says how to import it where that
# interpreter will not look by itself. Set by the caller: python (the
# interpreter), install_dir_script, module (the extension), sources (the
# package's Python files).
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${python} ${install_dir_script} ${CMAKE_INSTALL_PREFIX}
  OUTPUT_VARIABLE answer RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${python} could not tell where packages of ${CMAKE_INSTALL_PREFIX} go")
endif()
string(REPLACE "\n" ";" answer "${answer}")
list(GET answer 0 dir)
list(GET answer 1 found)
file(INSTALL ${module} DESTINATION ${dir}/expfit TYPE MODULE)
file(INSTALL ${sources} DESTINATION ${dir}/expfit TYPE FILE)
if(NOT found STREQUAL "found")
  message(STATUS "${python} does not look in ${dir}; to import expfit, set PYTHONPATH=${dir}")
endif()
cmake_policy(POP)
