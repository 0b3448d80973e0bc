# The Settings and About dialogs.
target_sources(ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DialogSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DialogSupport.h
  ${CMAKE_CURRENT_LIST_DIR}/SetFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SetFormUnit.h
  ${CMAKE_CURRENT_LIST_DIR}/AboutFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutFormUnit.h
)
