# Strict warnings for our own targets only (third-party sources keep theirs).
function(ferrolune_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # clang checks the lock rules written with base/thread_safety.h; the lock
  # order marks (FL_ACQUIRED_BEFORE / AFTER) are checked only under -beta.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Wthread-safety-beta)
  endif()
endfunction()
