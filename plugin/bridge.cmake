# The page bridge's request checks and function table: free of JUCE, so they build (and are
# tested) in every configuration, the sanitizer ones too.
add_library(ov_bridge_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/OV_BridgeProtocol.cpp)
target_include_directories(ov_bridge_protocol PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ov_bridge_protocol PUBLIC nlohmann_json::nlohmann_json PRIVATE prt_options)
set_target_properties(ov_bridge_protocol PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The loopback server (Debian's cpp-httplib, built as a shared library with these definitions).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Threads REQUIRED)
add_library(ov_bridge STATIC ${CMAKE_CURRENT_LIST_DIR}/OV_BridgeServer.cpp)
target_link_libraries(ov_bridge PUBLIC ov_bridge_protocol PkgConfig::HTTPLIB Threads::Threads PRIVATE prt_options)
set_target_properties(ov_bridge PROPERTIES POSITION_INDEPENDENT_CODE ON)
