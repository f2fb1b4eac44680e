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

# quorvel_test_fixture(<name> SOURCES files... [DEPS targets...]) makes a folder's test helpers a
# small library of their own, which other test folders link instead of compiling the files again.
# Call it before the folder's quorvel_test, which then leaves these files to the library.
function(quorvel_test_fixture name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} quorvel_test_support PRIVATE quorvel_warnings)
  foreach(source ${ARG_SOURCES})
    get_filename_component(source ${source} ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY QUORVEL_FIXTURE_SOURCES ${source})
  endforeach()
endfunction()

# quorvel_test(<name> [DEPS targets...]) builds every *.cpp in the calling folder that no fixture
# library took into one GoogleTest binary and registers its tests with CTest.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  get_property(fixture_srcs DIRECTORY PROPERTY QUORVEL_FIXTURE_SOURCES)
  if(fixture_srcs)
    list(REMOVE_ITEM srcs ${fixture_srcs})
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvel_test_support quorvel_test_main GTest::gmock
                        quorvel_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
