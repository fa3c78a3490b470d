# Script mode: reads IN (one word a line) and writes OUT, a C++ source that
# defines ferrolune::bip39::kWords. Fails unless there are 2048 distinct words
# in strict byte order, since phrase encoding relies on both.
file(STRINGS ${IN} _words)
list(LENGTH _words _n)
if(NOT _n EQUAL 2048)
  message(FATAL_ERROR "${IN}: expected 2048 words, found ${_n}")
endif()
set(_prev "")
set(_body "")
foreach(_w IN LISTS _words)
  if(NOT _w MATCHES "^[a-z]+$")
    message(FATAL_ERROR "${IN}: unexpected word '${_w}'")
  endif()
  if(NOT _prev STREQUAL "" AND NOT _prev STRLESS _w)
    message(FATAL_ERROR "${IN}: '${_w}' is not after '${_prev}' in byte order")
  endif()
  set(_prev ${_w})
  string(APPEND _body "    \"${_w}\",\n")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.\n"
"#include \"core/crypto/bip39_words.h\"\n\n"
"namespace ferrolune::bip39 {\n\n"
"const std::array<std::string_view, kWordCount> kWords = {\n${_body}};\n\n"
"}  // namespace ferrolune::bip39\n")
file(RENAME ${OUT}.tmp ${OUT})
