# Tests of the Settings and About dialogs: real widgets driven by QTest on the
# offscreen platform, one executable per dialog class.
add_library(dialogs_test_support OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/DialogsTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModalDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModalDriver.h
)
set_target_properties(dialogs_test_support PROPERTIES AUTOMOC ON)
target_link_libraries(dialogs_test_support PUBLIC ui Qt6::Test GTest::gtest)
clipwarden_target_defaults(dialogs_test_support)

foreach(test IN ITEMS TSetFormTest TAboutFormTest)
  add_executable(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
  set_target_properties(${test} PROPERTIES AUTOMOC ON)
  target_link_libraries(${test} PRIVATE dialogs_test_support)
  clipwarden_target_defaults(${test})
  gtest_discover_tests(${test}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()

# Enter, Esc, Tab and typing as each desktop's platform theme makes the
# controls take them (GNOME's lets Enter press a focused check box), on a
# real X server.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  foreach(desktop IN ITEMS GNOME KDE XFCE none)
    add_test(NAME TSetFormTest.Desktop.${desktop}
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24"
              env QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP=${desktop}
              $<TARGET_FILE:TSetFormTest>
              --gtest_filter=SettingsFlow.*:TSetForm.Typing*:TSetForm.Control*)
    set_tests_properties(TSetFormTest.Desktop.${desktop} PROPERTIES TIMEOUT 180)
  endforeach()
endif()
