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

# quorvel_test(<name> [DEPS targets...] [EXCLUDE files...]) builds every *.cpp in the calling folder
# that no fixture library took (and that is not excluded) into one GoogleTest binary and registers
# its tests with CTest. The inner halves of tests that run part of themselves as another user or in
# another session (suites and tests named *Inner*) are started by their outer test, not by CTest.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  get_property(fixture_srcs DIRECTORY PROPERTY QUORVEL_FIXTURE_SOURCES)
  if(fixture_srcs)
    list(REMOVE_ITEM srcs ${fixture_srcs})
  endif()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvel_test_support quorvel_test_main GTest::gmock
                        quorvel_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Inner*" PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# quorvel_sanitizer_test(<name> SOURCES files... [DEPS targets...]) is a small GoogleTest binary for
# a test that proves its point only in the sanitizer build (reads outside a buffer pass silently
# elsewhere): labelled "sanitizer", so scripts/test.sh builds and runs just these under ASan+UBSan.
# It links only what it names, to keep that extra build short.
function(quorvel_sanitizer_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT TARGET sanitizer_tests)
    add_custom_target(sanitizer_tests)
  endif()
  add_dependencies(sanitizer_tests ${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main quorvel_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "sanitizer;${ARG_LABELS}")
endfunction()
