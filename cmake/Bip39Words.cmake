# Generates the BIP-39 English word list into a source file at build time,
# from python3-mnemonic's copy. The generator checks 2048 words in byte order.
set(BIP39_WORDLIST "" CACHE FILEPATH "BIP-39 English word list")
if(NOT BIP39_WORDLIST)
  file(GLOB _bip39_candidates
    "/usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt"
    "/usr/lib/python3*/dist-packages/mnemonic/wordlist/english.txt")
  list(LENGTH _bip39_candidates _bip39_count)
  if(_bip39_count EQUAL 0)
    message(FATAL_ERROR "BIP-39 English word list not found (mnemonic/wordlist/english.txt): "
                        "install the Debian package python3-mnemonic (scripts/setup does)")
  endif()
  list(GET _bip39_candidates 0 _bip39_first)
  set(BIP39_WORDLIST ${_bip39_first} CACHE FILEPATH "BIP-39 English word list" FORCE)
endif()
message(STATUS "BIP-39 word list: ${BIP39_WORDLIST}")
set(BIP39_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/bip39_words.cmake)

function(ferrolune_bip39_source out_var)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/bip39_words.cc)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${BIP39_WORDLIST} -DOUT=${_out} -P ${BIP39_GENERATOR}
    DEPENDS ${BIP39_WORDLIST} ${BIP39_GENERATOR}
    COMMENT "Generating the BIP-39 English word list"
    VERBATIM)
  set(${out_var} ${_out} PARENT_SCOPE)
endfunction()
