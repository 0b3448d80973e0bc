# One INTERFACE target carries the sanitizer flags chosen by CLIPWARDEN_SANITIZER.
add_library(clipwarden_sanitizers INTERFACE)
if(CLIPWARDEN_SANITIZER STREQUAL "asan")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(CLIPWARDEN_SANITIZER STREQUAL "tsan")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT CLIPWARDEN_SANITIZER STREQUAL "")
  message(FATAL_ERROR "CLIPWARDEN_SANITIZER must be empty, asan or tsan")
endif()
if(_san)
  target_compile_options(clipwarden_sanitizers INTERFACE ${_san})
  target_link_options(clipwarden_sanitizers INTERFACE ${_san})
endif()

# Links the project's warning, sanitizer and hardening settings into a target.
function(clipwarden_target_defaults target)
  target_link_libraries(${target} PRIVATE clipwarden_warnings clipwarden_sanitizers
                                          clipwarden_hardening)
endfunction()

# The leak suppressions of cmake/lsan.supp, built into the programs that link
# this object library (clipwarden, clipwarden-guard): the asan test preset
# reads the file, the programs carry the same text however they are started.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
file(READ ${CMAKE_CURRENT_LIST_DIR}/lsan.supp CLIPWARDEN_LSAN_SUPPRESSIONS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/LeakSuppressions.cpp.in
               ${CMAKE_BINARY_DIR}/LeakSuppressions.cpp @ONLY)
add_library(clipwarden_leak_suppressions OBJECT ${CMAKE_BINARY_DIR}/LeakSuppressions.cpp)
clipwarden_target_defaults(clipwarden_leak_suppressions)
