# The hardening a distribution builds its packages with, carried by one
# INTERFACE target that every target links (clipwarden_target_defaults):
# the stack protector, fortified C library calls, full RELRO, immediate
# binding and position-independent executables, and where the release has
# them (Debian 13) stack-clash and control-flow protection. The flags are
# the running Debian release's own,
# as dpkg-buildflags gives them with every hardening feature on, less its
# "-g -O2" (the build type chooses debug information and optimisation).
# On in the release preset, which the package is made from.
option(CLIPWARDEN_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" OFF)
add_library(clipwarden_hardening INTERFACE)
if(CLIPWARDEN_HARDENING)
  if(CLIPWARDEN_SANITIZER)
    message(FATAL_ERROR "CLIPWARDEN_HARDENING and CLIPWARDEN_SANITIZER do not go together")
  endif()
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(_hardening_env DEB_BUILD_MAINT_OPTIONS=hardening=+all "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
  foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source folder: the file prefix map it adds names it.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ${_hardening_env} ${DPKG_BUILDFLAGS} --get ${_kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    set(_hardening_${_kind} ${_flags})
  endforeach()
  message(STATUS "Hardening: ${_hardening_CPPFLAGS} ${_hardening_CXXFLAGS}; links with ${_hardening_LDFLAGS}")
  target_compile_options(clipwarden_hardening INTERFACE ${_hardening_CPPFLAGS} ${_hardening_CXXFLAGS})
  target_link_options(clipwarden_hardening INTERFACE ${_hardening_LDFLAGS})
  # Position-independent code everywhere, and executables linked as PIE
  # whatever the compiler's own default.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
endif()
