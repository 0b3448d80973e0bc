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
