# The hub controller on top of the update engine and the release-notes text.
add_library(hub STATIC ${CMAKE_CURRENT_SOURCE_DIR}/controller.cc ${CMAKE_CURRENT_SOURCE_DIR}/hub.cc)
target_include_directories(hub PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(hub PUBLIC hub_text update PRIVATE project_warnings)

