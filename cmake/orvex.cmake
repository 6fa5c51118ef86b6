# Public test vectors shared by the team live beside the checkout; a clone made elsewhere on the
# same machine finds them at the workplace's fixed place.
set(ORVEX_TESTDATA_DIR "" CACHE PATH "Folder of the shared public test vectors")
if(NOT ORVEX_TESTDATA_DIR)
  foreach(candidate "${PROJECT_SOURCE_DIR}/../shared/testdata" "/work/shared/testdata")
    if(EXISTS "${candidate}")
      get_filename_component(ORVEX_TESTDATA_DIR "${candidate}" ABSOLUTE)
      break()
    endif()
  endforeach()
endif()

# One component = one folder = one static library named after the folder.
#   orvex_component(orvex_wm_types SOURCES a.cpp b.cpp DEPS orvex_json)
function(orvex_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# A component's tests: one GoogleTest binary per component, each case its own CTest test.
#   orvex_tests(orvex_wm_types_tests SOURCES tests/x_test.cpp DEPS orvex_wm_types [DISPLAY_TESTS])
# With DISPLAY_TESTS the listing and every test run under a virtual X display of their own
# (cmake/xvfb-test.sh), with the accessibility bus off.
function(orvex_tests name)
  if(NOT ORVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DISPLAY_TESTS" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVEX_TESTDATA_DIR="${ORVEX_TESTDATA_DIR}")
  set(discovery_timeout 5)
  if(ORVEX_SANITIZE AND NOT ARG_DISPLAY_TESTS)
    # The libraries' own leaks are left out as for the display tests below (see the file).
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/toolkit.lsan.supp")
  endif()
  if(ARG_DISPLAY_TESTS)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/xvfb-test.sh")
    list(APPEND ARG_PROPERTIES ENVIRONMENT NO_AT_BRIDGE=1)
    if(ORVEX_SANITIZE)
      # The toolkit keeps caches to the end of the process; see the file for what is left out.
      # Whole stacks for allocations: the toolkit's libraries keep no frame pointers, so the quick
      # unwinder would stop inside them and no suppression could tell their leaks from ours.
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "env;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/toolkit.lsan.supp;ASAN_OPTIONS=fast_unwind_on_malloc=0;${PROJECT_SOURCE_DIR}/cmake/xvfb-test.sh")
    endif()
    # The listing starts an X server first, which a busy machine may take a while to do.
    set(discovery_timeout 60)
  endif()
  if(ARG_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout} PROPERTIES ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout})
  endif()
endfunction()

# A component whose records and helpers are written side by side: its sources are every .cpp of
# the folder and its tests every tests/*_test.cpp, so adding a file needs no edit here. A folder
# of headers alone gives an interface library.
#   orvex_folder_component(orvex_desktop_text DEPS orvex_json [TEST_DEPS orvex_testing]
#                          [TEST_PROPERTIES RESOURCE_LOCK name]   (CTest properties of every test)
#                          [DISPLAY_TESTS]                        (its tests need an X display)
#                          [MODULE_OBJECTS])                      (also ${name}_pic, the same sources
#                                                                  compiled for a loadable module)
function(orvex_folder_component name)
  cmake_parse_arguments(ARG "DISPLAY_TESTS;MODULE_OBJECTS" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(sources)
    orvex_component(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
    if(ARG_PRIVATE_DEPS)
      target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
    endif()
    if(ARG_MODULE_OBJECTS)
      # Objects only: the module takes its dependencies' usage requirements, not their code, which
      # it finds in the program that loads it.
      add_library(${name}_pic OBJECT ${sources})
      set_target_properties(${name}_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
      target_include_directories(${name}_pic PRIVATE ${PROJECT_SOURCE_DIR})
      target_link_libraries(${name}_pic PRIVATE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(tests)
    set(display)
    if(ARG_DISPLAY_TESTS)
      set(display DISPLAY_TESTS)
    endif()
    orvex_tests(${name}_tests SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS} PROPERTIES ${ARG_TEST_PROPERTIES} ${display})
  endif()
endfunction()

# Builds files into a component's library as they are, through the assembler
# (cmake/embed_files.cmake): each FILES entry is "<key>=<path>", and the generated source
# implements the `embedded_file(key)` that HEADER declares in NAMESPACE; SYMBOL prefixes its
# assembler labels. The source is made again whenever one of the files changes.
#   orvex_embed_files(<target> HEADER <header> NAMESPACE <namespace> SYMBOL <prefix> COMMENT <text> FILES <entry>...)
function(orvex_embed_files target)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE;SYMBOL;COMMENT" "FILES" ${ARGN})
  set(paths "")
  foreach(entry IN LISTS ARG_FILES)
    string(FIND "${entry}" "=" eq)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 path)
    list(APPEND paths ${path})
  endforeach()
  string(REGEX REPLACE "\\.h$" "_embedded.cpp" source "${CMAKE_CURRENT_BINARY_DIR}/generated/${ARG_HEADER}")
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DOUT=${source} -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE}
            -DSYMBOL=${ARG_SYMBOL} "-DFILES=${ARG_FILES}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${paths} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "${ARG_COMMENT}" VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
