# One INTERFACE target carries the warning set; every target links it.
add_library(clipwarden_warnings INTERFACE)
target_compile_options(clipwarden_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  -Wimplicit-fallthrough)
# GCC 12 reports false -Wrestrict overlaps inside std::string at -O2
# (inlined char_traits copies); the warning is kept for other compilers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(clipwarden_warnings INTERFACE -Wno-restrict)
endif()
if(CLIPWARDEN_WARNINGS_AS_ERRORS)
  target_compile_options(clipwarden_warnings INTERFACE -Werror)
endif()
