# Shared helpers: one library per source folder, one test binary per test folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(quorvel_warnings INTERFACE)
target_compile_options(quorvel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::string copies inlined at -O2 as overlapping memcpy (GCC bug 105329);
  # the warning only ever fires inside libstdc++ here.
  target_compile_options(quorvel_warnings INTERFACE -Wno-restrict)
endif()
if(QUORVEL_WERROR)
  target_compile_options(quorvel_warnings INTERFACE -Werror)
endif()

# quorvel_library(<name> [DEPS targets...]) builds every *.cpp directly in the calling folder.
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT srcs)
    # A subsystem with no code yet still gives its dependents a target to link.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE quorvel_warnings)
endfunction()

# quorvel_test(<name> [DEPS targets...]) builds every *.cpp in the calling folder into one
# GoogleTest binary and registers its tests with CTest.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvel_test_support GTest::gtest_main GTest::gmock
                        quorvel_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
