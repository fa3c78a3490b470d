# ferrolune_library(<name> [SOURCES <extra files...>] [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# One folder, one static library of every .cc in it. DEPS name only the floors
# below, so that an include that runs upward fails to link.
function(ferrolune_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${name} STATIC ${_sources} ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  ferrolune_warnings(${name})
endfunction()
