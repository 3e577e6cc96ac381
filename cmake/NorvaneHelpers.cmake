# norvane_area_library(<name> [LINKS <targets>...])
# A static library made of every .cpp under the calling folder (and its subfolders),
# with src/ on the include path so headers are included as "core/settings.hpp".
function(norvane_area_library name)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)   # an area whose code is still headers only
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_LINKS} ${ARG_PRIVATE_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
endfunction()

# norvane_add_tests(<area> LINKS <targets>...)
# Every tests/<area>/*_test.cpp becomes its own executable, so one broken test file
# never stops the others from building. Test names are discovered when CTest runs.
function(norvane_add_tests area)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem "${src}" NAME_WE)
    set(exe "${area}_${stem}")
    add_executable(${exe} "${src}")
    target_link_libraries(${exe} PRIVATE ${ARG_LINKS} GTest::gmock_main)
    if(TARGET norvane_test_support)
      target_link_libraries(${exe} PRIVATE norvane_test_support)
    endif()
    target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    # A value-parameterised case keeps its gtest name in CTest (not its printed value), so
    # the name is stable between builds and can be passed to --gtest_filter as it is.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
                         PROPERTIES LABELS "${area}")
  endforeach()
endfunction()
