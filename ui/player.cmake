# The embedded preview player: the player control, its pointer handling and
# the preview handlers of the main window.
target_sources(ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MpvPlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MpvPlayer.h
  ${CMAKE_CURRENT_LIST_DIR}/PlayerMovie.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerMovie.h
  ${CMAKE_CURRENT_LIST_DIR}/PreviewRelay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreviewRelay.h
  ${CMAKE_CURRENT_LIST_DIR}/ShockwaveFlashObjects_TLB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShockwaveFlashObjects_TLB.h
  ${CMAKE_CURRENT_LIST_DIR}/ShockwaveEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShockwaveEx.h
  ${CMAKE_CURRENT_LIST_DIR}/FlashPreview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlashPreview.h
)

# The player movie is read at run time from the directory of the running
# executable (QCoreApplication::applicationDirPath() + "/pvFLVPlayer.dat"),
# so it is copied once into the build's program folder, beside the program
# and every test, and installed beside the installed program.
set(CLIPWARDEN_PLAYER_MOVIE ${CMAKE_CURRENT_LIST_DIR}/pvFLVPlayer.dat
    CACHE INTERNAL "The player movie read by the preview")
set(_player_movie_copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/pvFLVPlayer.dat)
add_custom_command(
  OUTPUT ${_player_movie_copy}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CLIPWARDEN_PLAYER_MOVIE} ${_player_movie_copy}
  DEPENDS ${CLIPWARDEN_PLAYER_MOVIE}
  COMMENT "Copying the player movie beside the executables")
add_custom_target(player_movie ALL DEPENDS ${_player_movie_copy})
add_dependencies(ui player_movie)
install(FILES ${CLIPWARDEN_PLAYER_MOVIE} DESTINATION ${CLIPWARDEN_PROGRAM_DIR})
