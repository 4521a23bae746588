# expfit_private_dependency(PACKAGE <name> TARGET <target> [PC_LIBS <flag>...])
# expfit_private_dependency(PC_MODULE <module>)
#
# Links the fitter's objects and both libraries privately to a dependency and
# records it for the installed package: the configuration finds it again for
# consumers of the static library, and expfit.pc names it in Requires.private
# (a pkg-config module) or Libs.private (the PC_LIBS flags of a CMake package).
#
# A PC_MODULE is found by pkg-config and linked as PkgConfig::<MODULE>, its
# name in upper case, a target that the whole build can link.
function(expfit_private_dependency)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PACKAGE;TARGET;PC_MODULE" "PC_LIBS")
  if(arg_PACKAGE)
    find_package(${arg_PACKAGE} REQUIRED)
    set(target ${arg_TARGET})
    set(find "  find_dependency(${arg_PACKAGE})\n")
    if(arg_PC_LIBS)
      set_property(GLOBAL APPEND PROPERTY EXPFIT_PC_LIBS_PRIVATE ${arg_PC_LIBS})
    endif()
  elseif(arg_PC_MODULE)
    string(TOUPPER ${arg_PC_MODULE} prefix)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${arg_PC_MODULE})
    set(target PkgConfig::${prefix})
    string(CONCAT find
      "  find_dependency(PkgConfig)\n"
      "  if(NOT TARGET ${target})\n"
      "    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${arg_PC_MODULE})\n"
      "    if(NOT ${prefix}_FOUND)\n"
      "      set(expfit_FOUND FALSE)\n"
      "      set(expfit_NOT_FOUND_MESSAGE \"the static expfit library needs the pkg-config module ${arg_PC_MODULE}\")\n"
      "      return()\n"
      "    endif()\n"
      "  endif()\n")
    set_property(GLOBAL APPEND PROPERTY EXPFIT_PC_REQUIRES_PRIVATE ${arg_PC_MODULE})
  else()
    message(FATAL_ERROR "expfit_private_dependency: give PACKAGE and TARGET, or PC_MODULE")
  endif()
  foreach(lib expfit_objects expfit expfit_shared)
    target_link_libraries(${lib} PRIVATE ${target})
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY EXPFIT_FIND_DEPENDENCIES "${find}")
endfunction()
