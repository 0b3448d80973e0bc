# Tests of the preview player. Each executable brings its own main with a
# QApplication; the build copies the player movie beside them.
function(clipwarden_add_player_test name)
  add_executable(${name}
    ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlayerTestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlayerTestSupport.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  clipwarden_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ui testsupport Qt6::Widgets Qt6::Test GTest::gtest)
  add_dependencies(${name} player_movie)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CLIPWARDEN_AUDIO_NULL=1")
endfunction()

clipwarden_add_player_test(PlayerMovieTest)
clipwarden_add_player_test(ShockwaveExTest)
clipwarden_add_player_test(FlashPreviewTest)
clipwarden_add_player_test(ShockwaveFlashObjects_TLBTest)
clipwarden_add_player_test(FlashPreviewPlaybackTest)

# Playback on a real X server, where the frame must reach the screen.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME FlashPreviewPlaybackTest.UnderXvfb
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24"
            env QT_QPA_PLATFORM=xcb CLIPWARDEN_AUDIO_NULL=1 $<TARGET_FILE:FlashPreviewPlaybackTest>)
  set_tests_properties(FlashPreviewPlaybackTest.UnderXvfb PROPERTIES TIMEOUT 300)
endif()

# The preview run where the player movie is missing: built into a directory
# of its own, which the movie is never copied to.
clipwarden_add_player_test(FlashPreviewWithoutMovieTest)
target_sources(FlashPreviewWithoutMovieTest PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ModalDriver.cpp ${CMAKE_CURRENT_LIST_DIR}/ModalDriver.h)
set_target_properties(FlashPreviewWithoutMovieTest PROPERTIES
  AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/without-movie)
