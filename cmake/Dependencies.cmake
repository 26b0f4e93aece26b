# Debian's packages (installed by scripts/setup.sh). Header-only queues have no CMake config.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)

add_library(prt_queues INTERFACE)
target_include_directories(prt_queues SYSTEM INTERFACE /usr/include/concurrentqueue /usr/include/readerwriterqueue)

if(PRT_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(PRT_WITH_JUCE)
  find_package(JUCE CONFIG REQUIRED)
endif()
