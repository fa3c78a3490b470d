# cmake -DSOURCE_DIR=<tree> -DOUT=<file> -P build_origin.cmake
# Writes OUT, the source of update::build_origin() (see BuildOrigin.cmake),
# replacing it only when its text differs. Any failure of git's reads as a
# tree git can't say anything of: the build never fails here.
set(origin "commit unknown: not built from a git checkout")
if(EXISTS "${SOURCE_DIR}/.git")
  # A checkout that git won't read (one another user owns, say) is one all
  # the same.
  set(origin "commit unknown")
endif()
find_program(GIT_PROGRAM git)

# git's output for ARGN in SOURCE_DIR, in `out`; `ok` false when it failed.
function(_ask_git ok out)
  execute_process(COMMAND ${GIT_PROGRAM} --no-optional-locks ${ARGN}
                  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE _failed
                  OUTPUT_VARIABLE _text OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_failed)
    set(${ok} FALSE PARENT_SCOPE)
  else()
    set(${ok} TRUE PARENT_SCOPE)
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

if(GIT_PROGRAM)
  # The tree must be the checkout's top, not a folder unpacked inside some
  # other checkout, whose commit it would otherwise take as its own.
  _ask_git(top_ok top rev-parse --show-toplevel)
  if(top_ok)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(top_ok AND top STREQUAL source)
    _ask_git(commit_ok commit rev-parse --short HEAD)
    _ask_git(status_ok changes status --porcelain --untracked-files=no)
    if(commit_ok AND NOT commit STREQUAL "")
      set(origin "commit ${commit}")
      if(NOT status_ok)
        string(APPEND origin ", changes unknown")
      elseif(NOT changes STREQUAL "")
        string(APPEND origin ", with changes not committed")
      endif()
    endif()
  endif()
endif()

set(text "// Made at build time by cmake/build_origin.cmake: what this build was made from.
#include \"update/build_origin.h\"

namespace ferrolune::update {

std::string_view build_origin() { return \"${origin}\"; }

}  // namespace ferrolune::update
")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
