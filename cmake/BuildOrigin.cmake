# What the program was built from, noted at every build: the commit of the
# tree and whether its tracked files had changes not committed (git's view;
# files git doesn't track don't count), or that the tree wasn't a git
# checkout. The noting runs at every build, since an edit or a commit
# changes nothing CMake would see; it replaces the source only when the text
# changes, so a build on the same commit compiles nothing again, and a new
# commit compiles one small file. Without git it says so and the build goes
# on.
set(FERROLUNE_BUILD_ORIGIN_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/build_origin.cmake)

# ferrolune_build_origin_source(<var>): <var> is the generated source of
# update::build_origin(), made by the target ferrolune_build_origin, on which
# the library compiling it must depend.
function(ferrolune_build_origin_source out_var)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/build_origin_text.cc)
  add_custom_target(ferrolune_build_origin
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${_out}
            -P ${FERROLUNE_BUILD_ORIGIN_GENERATOR}
    BYPRODUCTS ${_out}
    COMMENT "Noting the commit this build is made from"
    VERBATIM)
  # Alone in its unit: a batch holding it would compile again with it.
  set_source_files_properties(${_out} PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON)
  set(${out_var} ${_out} PARENT_SCOPE)
endfunction()
