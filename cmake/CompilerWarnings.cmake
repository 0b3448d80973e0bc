# One INTERFACE target carries the warning set; every target links it.
add_library(clipwarden_warnings INTERFACE)
target_compile_options(clipwarden_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough)
if(CLIPWARDEN_WARNINGS_AS_ERRORS)
  target_compile_options(clipwarden_warnings INTERFACE -Werror)
endif()
