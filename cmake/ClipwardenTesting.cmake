# The one way a test is declared:
#
#   clipwarden_add_test(<name>
#     SOURCES <file>... LIBS <target>...   build the test executable <name>
#     | RUNS <target>                      one more run of a test executable
#                                          declared before
#     | COMMAND <program> <arg>...         a program or script as the test
#     [FILTER <gtest filter>]              which of its cases run
#     [ENV <NAME=value>...]                environment of every run
#     [WRAPPER <program> <arg>...]         run it once, under this command
#     [XVFB <WxHxD>]                       run it once, on an X server of its own
#     [PROPERTIES <property> <value>...])  CTest's: TIMEOUT (300 unless given),
#                                          RUN_SERIAL TRUE, LABELS <label>
#
# LIBS names the test's main with what it links: testsupport_gtest_main (the
# plain GoogleTest main), testsupport_qt_main (the same in a QApplication) or
# testsupport_qtcore_main (in a QCoreApplication, without a display), which
# run the steps the test registers (testsupport/MainSteps.h); none where the
# sources bring main(). Definitions, dependencies and output folders of the
# executable are the plain target commands, after this call.
#
# An executable built from SOURCES is run case by case: CTest discovers its
# GoogleTest cases, each a test of its own. With RUNS, COMMAND, WRAPPER or
# XVFB the test is one CTest test. A source that does not exist, an unknown
# argument or a missing tool is a configure error, never a test left out.

function(clipwarden_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "RUNS;XVFB;FILTER"
    "SOURCES;LIBS;COMMAND;WRAPPER;ENV;PROPERTIES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "clipwarden_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _clipwarden_test_properties(${name})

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

  # Case by case.
  if(ARG_SOURCES AND NOT ARG_WRAPPER AND NOT ARG_XVFB)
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
    set(command $<TARGET_FILE:${executable}>)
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
  set_tests_properties(${name} PROPERTIES ${properties} ENVIRONMENT "${ARG_ENV}")
endfunction()

# The caller's PROPERTIES as `properties`, with the default TIMEOUT; reads the
# caller's ARG_*. They are pairs of one name and one value each: a list value
# would reach only the first discovered case's first element, which is what
# ENV is for.
macro(_clipwarden_test_properties name)
  list(LENGTH ARG_PROPERTIES _count)
  math(EXPR _odd "${_count} % 2")
  if(_odd)
    message(FATAL_ERROR "clipwarden_add_test(${name}): PROPERTIES takes pairs, not ${ARG_PROPERTIES}")
  endif()
  set(properties ${ARG_PROPERTIES})
  set(_keys)
  foreach(_index RANGE 0 ${_count} 2)
    if(_index LESS _count)
      list(GET properties ${_index} _key)
      list(APPEND _keys ${_key})
    endif()
  endforeach()
  if("ENVIRONMENT" IN_LIST _keys)
    message(FATAL_ERROR "clipwarden_add_test(${name}): the environment goes in ENV")
  endif()
  if(NOT "TIMEOUT" IN_LIST _keys)
    list(PREPEND properties TIMEOUT 300)
  endif()
endmacro()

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
endmacro()
