# The one way a test is declared:
#
#   clipwarden_add_test(<name>
#     [SOURCES <file>...]          build the test executable <name> from these
#     [LIBS <target>...]           what it links
#     [MAIN gtest|qt|qtcore|own]   gtest: the plain GoogleTest main (the
#                                  default); qt: the same in a QApplication;
#                                  qtcore: in a QCoreApplication, without a
#                                  display; own: the sources bring main().
#                                  The shared mains run the steps the test
#                                  registers (testsupport/MainSteps.h).
#     [DEFINES <NAME=value>...]    compile definitions
#     [DEPENDS <target>...]        built before the test (programs it starts)
#     [OUTPUT_DIRECTORY <dir>]     where the executable goes
#     [RUNS <target>]              no SOURCES: one more run of a test
#                                  executable declared before
#     [COMMAND <program> <arg>...] no SOURCES: a program or script as the test
#     [WRAPPER <program> <arg>...] run the executable once, under this command
#     [XVFB <WxHxD>]               run it once, on an X server of its own
#     [ARGS <arg>...]              arguments of a single run
#     [FILTER <gtest filter>]      which of its cases run
#     [TIMEOUT <seconds>]          default 300
#     [ENV <NAME=value>...]        environment of the test
#     [LABELS <label>...]
#     [RUN_SERIAL])
#
# An executable built from SOURCES is run case by case: CTest discovers its
# GoogleTest cases, each a test of its own. With RUNS, COMMAND, WRAPPER or
# XVFB the test is one CTest test. A source that does not exist, an unknown
# argument or a missing tool is a configure error, never a test left out.

function(clipwarden_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "RUN_SERIAL"
    "MAIN;RUNS;XVFB;TIMEOUT;FILTER;OUTPUT_DIRECTORY"
    "SOURCES;LIBS;DEFINES;DEPENDS;COMMAND;WRAPPER;ARGS;ENV;LABELS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "clipwarden_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()

  set(executable ${name})
  if(ARG_SOURCES)
    _clipwarden_build_test(${name})
  elseif(ARG_RUNS)
    if(NOT TARGET ${ARG_RUNS})
      message(FATAL_ERROR "clipwarden_add_test(${name}): RUNS ${ARG_RUNS}, which is not declared yet")
    endif()
    set(executable ${ARG_RUNS})
  elseif(NOT ARG_COMMAND)
    message(FATAL_ERROR "clipwarden_add_test(${name}): needs SOURCES, RUNS or COMMAND")
  endif()

  # ENVIRONMENT and LABELS are lists: each goes in as one quoted argument.
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()

  # Case by case.
  if(ARG_SOURCES AND NOT ARG_WRAPPER AND NOT ARG_XVFB AND NOT ARG_ARGS)
    if(ARG_LABELS)
      message(FATAL_ERROR "clipwarden_add_test(${name}): LABELS only on a single run")
    endif()
    set(filter)
    if(ARG_FILTER)
      set(filter TEST_FILTER "${ARG_FILTER}")
    endif()
    if(ARG_ENV)
      # gtest_discover_tests' PROPERTIES would set only the first variable of
      # a list; the discovered cases (and the discovery) run under
      # `cmake -E env` with all of them instead.
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env
                                                                   ${ARG_ENV})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${properties})
    return()
  endif()

  # One run.
  if(ARG_COMMAND)
    set(command ${ARG_COMMAND})
  else()
    set(command $<TARGET_FILE:${executable}> ${ARG_ARGS})
    if(ARG_FILTER)
      list(APPEND command --gtest_filter=${ARG_FILTER})
    endif()
  endif()
  if(ARG_WRAPPER)
    list(PREPEND command ${ARG_WRAPPER})
  endif()
  if(ARG_XVFB)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    list(PREPEND command ${XVFB_RUN} -a -s "-screen 0 ${ARG_XVFB}")
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES ${properties} ENVIRONMENT "${ARG_ENV}"
                                          LABELS "${ARG_LABELS}")
endfunction()

# Builds the executable of clipwarden_add_test(); reads the caller's ARG_*.
macro(_clipwarden_build_test name)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "clipwarden_add_test(${name}): no source ${path}")
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  clipwarden_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(NOT ARG_MAIN OR ARG_MAIN STREQUAL "gtest")
    target_link_libraries(${name} PRIVATE testsupport_gtest_main)
  elseif(ARG_MAIN STREQUAL "qt")
    target_link_libraries(${name} PRIVATE testsupport_qt_main)
  elseif(ARG_MAIN STREQUAL "qtcore")
    target_link_libraries(${name} PRIVATE testsupport_qtcore_main)
  elseif(NOT ARG_MAIN STREQUAL "own")
    message(FATAL_ERROR "clipwarden_add_test(${name}): MAIN is gtest, qt, qtcore or own, not ${ARG_MAIN}")
  endif()
  if(ARG_DEFINES)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
endmacro()
