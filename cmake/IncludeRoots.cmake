# A library's headers reach exactly the targets that link it. Sources include
# each other path-qualified ("proxy/TIdURI.h"); each folder's include root,
# ${CMAKE_BINARY_DIR}/include/<name>/, holds one link <folder> to that source
# folder and nothing else, and is added PUBLIC to the folder's target, so the
# link lines carry it upward and a layer that includes a header of a library
# it does not link fails to build.
#
#   clipwarden_include_root(<target> [FOLDER <folder>] [EXCEPT <entry>...])
#
# FOLDER is relative to the source tree, the current folder by default
# ("testsupport/qt" gives include/testsupport_qt/testsupport/qt). EXCEPT
# leaves entries out of the folder (a subfolder that is a library of its
# own): the root then holds a folder of one link per remaining entry,
# refreshed when entries come or go. A second call for the same folder adds
# the same root to another target.
function(clipwarden_include_root target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FOLDER" "EXCEPT")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "clipwarden_include_root(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(source_root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  if(NOT ARG_FOLDER)
    file(RELATIVE_PATH ARG_FOLDER ${source_root} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(source ${source_root}/${ARG_FOLDER})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "clipwarden_include_root(${target}): no folder ${source}")
  endif()
  string(REPLACE "/" "_" name ${ARG_FOLDER})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  set(link ${root}/${ARG_FOLDER})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})

  if(NOT ARG_EXCEPT)
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} present)
    endif()
    if(NOT present STREQUAL source)
      file(REMOVE_RECURSE ${link})
      file(CREATE_LINK ${source} ${link} SYMBOLIC)
    endif()
  else()
    if(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
    file(MAKE_DIRECTORY ${link})
    file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*)
    list(REMOVE_ITEM entries ${ARG_EXCEPT})
    file(GLOB present RELATIVE ${link} ${link}/*)
    foreach(entry IN LISTS present)
      if(NOT entry IN_LIST entries)
        file(REMOVE ${link}/${entry})
      endif()
    endforeach()
    foreach(entry IN LISTS entries)
      if(NOT IS_SYMLINK ${link}/${entry})
        file(CREATE_LINK ${source}/${entry} ${link}/${entry} SYMBOLIC)
      endif()
    endforeach()
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
