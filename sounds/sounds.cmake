# Renders every recipe of ringtones.txt into ${CMAKE_BINARY_DIR}/resources/sounds/, one
# build rule per file so they render in parallel. Target: norvane_sounds.
find_program(NORVANE_SOX sox REQUIRED)
find_program(NORVANE_LAME lame REQUIRED)

set(_sound_dir "${CMAKE_BINARY_DIR}/resources/sounds")
set(_recipes "${CMAKE_CURRENT_LIST_DIR}/ringtones.txt")
set(_render "${CMAKE_CURRENT_LIST_DIR}/render.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_recipes}")

file(STRINGS "${_recipes}" _lines ENCODING UTF-8)
set(_outputs "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^#" OR _line STREQUAL "")
    continue()
  endif()
  string(REPLACE "|" ";" _fields "${_line}")
  list(LENGTH _fields _count)
  if(NOT _count EQUAL 5)
    message(FATAL_ERROR "ringtones.txt: expected 5 fields: ${_line}")
  endif()
  list(GET _fields 0 _file)
  list(GET _fields 1 _wave)
  list(GET _fields 2 _envelope)
  list(GET _fields 3 _level)
  list(GET _fields 4 _notes)
  separate_arguments(_notes UNIX_COMMAND "${_notes}")
  set(_out "${_sound_dir}/${_file}")
  add_custom_command(OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_sound_dir}"
    COMMAND sh "${_render}" "${_out}" ${_wave} ${_envelope} ${_level} ${_notes}
    DEPENDS "${_recipes}" "${_render}"
    COMMENT "Rendering ${_file}"
    VERBATIM)
  list(APPEND _outputs "${_out}")
endforeach()
add_custom_target(norvane_sounds DEPENDS ${_outputs})
