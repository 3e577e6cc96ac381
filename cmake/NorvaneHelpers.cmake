# norvane_area_include_root(<area> <out_var>)
# The include folder of one area: ${CMAKE_BINARY_DIR}/include_roots/<area>/ holds a link per
# area the area may include (itself and those before it in NORVANE_AREAS, or the list in
# NORVANE_AREA_SEES_<area>), each named after the area ("core" -> src/core). With this folder
# instead of src/ on its include path, an include from an area above fails to compile.
function(norvane_area_include_root area out_var)
  set(root "${CMAKE_BINARY_DIR}/include_roots/${area}")
  if(DEFINED NORVANE_AREA_SEES_${area})
    set(seen ${NORVANE_AREA_SEES_${area}} ${area})
  else()
    list(FIND NORVANE_AREAS ${area} index)
    if(index LESS 0)
      message(FATAL_ERROR "${area} is not listed in NORVANE_AREAS")
    endif()
    list(SUBLIST NORVANE_AREAS 0 ${index} seen)
    list(APPEND seen ${area})
  endif()
  # Links left from an earlier order go: only the links themselves, never what they point to.
  file(GLOB old_links LIST_DIRECTORIES true "${root}/*")
  foreach(link IN LISTS old_links)
    get_filename_component(name "${link}" NAME)
    if(NOT name IN_LIST seen)
      file(REMOVE "${link}")
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${root}")
  foreach(seen_area IN LISTS seen)
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${seen_area}" "${root}/${seen_area}" SYMBOLIC)
  endforeach()
  set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# norvane_area_library(norvane_<area> [LINKS <targets>...] [PRIVATE_LINKS <targets>...])
# A static library made of every .cpp under the calling folder (and its subfolders), with the
# area's include folder (see norvane_area_include_root) on its include path, so headers are
# included as "core/settings.hpp".
function(norvane_area_library name)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
  string(REGEX REPLACE "^norvane_" "" area "${name}")
  norvane_area_include_root(${area} root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)   # an area whose code is still headers only
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${root}")
    target_link_libraries(${name} INTERFACE ${ARG_LINKS} ${ARG_PRIVATE_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${root}")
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
