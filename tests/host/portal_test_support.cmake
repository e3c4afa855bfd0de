# The desktop portal and the PipeWire casts as the Wayland screenshot tests and the portal capture
# benchmark serve them: included from both (the benchmarks build without the tests).
include_guard(GLOBAL)
add_library(velmora_portal_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pipewire_test_source.cpp ${CMAKE_CURRENT_LIST_DIR}/pipewire_test_source.h
  ${CMAKE_CURRENT_LIST_DIR}/stand_in_portal.cpp ${CMAKE_CURRENT_LIST_DIR}/stand_in_portal.h
)
target_include_directories(velmora_portal_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velmora_portal_test_support
  PUBLIC Qt6::DBus Qt6::Gui Qt6::Test PkgConfig::PIPEWIRE PRIVATE velmora_warnings)
