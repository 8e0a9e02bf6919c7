# Shared build settings and the two helpers every folder uses.

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Debug)
endif()

# ccache with the source root as base directory, so separate clones and
# work trees share cache hits.
find_program(KELVRA_CCACHE ccache)
if(KELVRA_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime ${KELVRA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# Log lines and panic locations name files relative to the source tree,
# whether the compiler sees them by absolute path or relative to the build tree.
file(RELATIVE_PATH _src_from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/+$" "" _src_from_build "${_src_from_build}")
add_compile_options(
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  # GCC 12 reports false -Wrestrict hits inside std::string concatenation.
  -Wno-restrict
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -fmacro-prefix-map=${_src_from_build}/=
  -fdebug-prefix-map=${CMAKE_SOURCE_DIR}/=
)

if(KELVRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kelvra_library(<name> [DEPS <targets>...])
# One static library per folder: every .cpp below the folder, include root src/.
# A kelvra_* dependency whose folder has no code yet is left out.
function(kelvra_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  if(KELVRA_SHARED_LIBS)
    add_library(kelvra_${name} SHARED ${_srcs})
    target_link_options(kelvra_${name} PRIVATE -Wl,--no-undefined)
  else()
    add_library(kelvra_${name} STATIC ${_srcs})
  endif()
  target_include_directories(kelvra_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  set(_deps)
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^kelvra_" AND NOT TARGET ${dep})
      continue()
    endif()
    list(APPEND _deps ${dep})
  endforeach()
  target_link_libraries(kelvra_${name} PUBLIC ${_deps})
endfunction()

# kelvra_test(<name> SOURCES <files>... [DEPS <targets>...] [LABELS <labels>...])
# A GoogleTest program; each test case becomes a ctest entry. Labels: unit
# (the default), display (needs an X server), slow.
function(kelvra_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Programs that run main windows check the window's rules after every message.
  if("kelvra_app" IN_LIST ARG_DEPS)
    list(APPEND ARG_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/window_rules.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/sanitizer_defaults.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelvra_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Sanitizer options and the source/build folders are compiled into the
  # test programs (support/), so they hold however a test is started.
  set(_props TIMEOUT ${ARG_TIMEOUT})
  if("display" IN_LIST ARG_LABELS)
    # One X server is shared; input tests must not overlap.
    list(APPEND _props RESOURCE_LOCK xdisplay)
  endif()
  # A second label would reach the discovered tests as a property name of its
  # own, swallowing the properties after it: the labels are set by a file of
  # their own, read after the discovered list.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${_props})
  set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${_labels_file}"
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
endfunction()

# kelvra_bench(<name> SOURCES <files>... [DEPS <targets>...])
function(kelvra_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY KELVRA_BENCHES ${name})
endfunction()
