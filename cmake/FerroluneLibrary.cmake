# ferrolune_library(<name> [SOURCES <extra files...>] [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# One folder, one static library of every .cc in it. DEPS name only the floors
# below. A static library alone never fails to link, so each one is also
# linked whole into a small program against its own DEPS: a call into a floor
# above (or into a floor it does not name) then fails the build.
function(ferrolune_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${name} STATIC ${_sources} ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  ferrolune_warnings(${name})
  ferrolune_floor(${name})
  if(FERROLUNE_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${FERROLUNE_UNITY_BATCH})
  endif()

  if(FERROLUNE_LINK_CHECKS)
    add_executable(${name}_links ${PROJECT_SOURCE_DIR}/cmake/link_check_main.cc)
    target_link_libraries(${name}_links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
    target_link_options(${name}_links PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# ferrolune_floor(<target>): records the folder a library is built from, so
# that the include scan can hold each folder's includes to the floors it links.
function(ferrolune_floor target)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES FERROLUNE_FOLDER ${_folder})
  set_property(GLOBAL APPEND PROPERTY FERROLUNE_FLOORS ${target})
endfunction()

# The folders a library reaches through its links, its own excluded.
function(_ferrolune_reached target out)
  set(_reached)
  set(_todo ${target})
  set(_seen ${target})
  while(_todo)
    list(POP_FRONT _todo _current)
    get_target_property(_links ${_current} LINK_LIBRARIES)
    foreach(_link IN LISTS _links)
      if(TARGET ${_link} AND NOT _link IN_LIST _seen)
        list(APPEND _seen ${_link})
        list(APPEND _todo ${_link})
        get_target_property(_folder ${_link} FERROLUNE_FOLDER)
        if(_folder)
          list(APPEND _reached ${_folder})
        endif()
      endif()
    endforeach()
  endwhile()
  list(SORT _reached)
  set(${out} ${_reached} PARENT_SCOPE)
endfunction()

# ferrolune_write_floors(<file>): one line per folder, the folder and then
# every folder it may include from.
function(ferrolune_write_floors file)
  get_property(_targets GLOBAL PROPERTY FERROLUNE_FLOORS)
  set(_text "")
  foreach(_target IN LISTS _targets)
    get_target_property(_folder ${_target} FERROLUNE_FOLDER)
    _ferrolune_reached(${_target} _below)
    list(JOIN _below " " _below_text)
    string(APPEND _text "${_folder} ${_below_text}\n")
  endforeach()
  file(WRITE ${file} "${_text}")
endfunction()
