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

  add_executable(${name}_links ${PROJECT_SOURCE_DIR}/cmake/link_check_main.cc)
  target_link_libraries(${name}_links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
  target_link_options(${name}_links PRIVATE -Wl,--no-undefined)
endfunction()
