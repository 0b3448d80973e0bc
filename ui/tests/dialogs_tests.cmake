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
