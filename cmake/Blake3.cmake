# Builds the reference BLAKE3 C library from the sources that Debian's
# librust-blake3-dev installs, with the x86-64 assembly kernels and the
# run-time dispatcher; other architectures get the portable code alone.
file(GLOB _blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT _blake3_dirs)
list(LENGTH _blake3_dirs _blake3_count)
if(_blake3_count EQUAL 0)
  message(FATAL_ERROR "BLAKE3 C sources not found under /usr/share/cargo/registry/blake3-*/c: "
                      "install the Debian package librust-blake3-dev (scripts/setup does)")
endif()
list(GET _blake3_dirs -1 BLAKE3_SOURCE_DIR)
message(STATUS "BLAKE3 sources: ${BLAKE3_SOURCE_DIR}")

set(_b3 ${BLAKE3_SOURCE_DIR})
set(_blake3_sources ${_b3}/blake3.c ${_b3}/blake3_dispatch.c ${_b3}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND _blake3_sources
    ${_b3}/blake3_sse2_x86-64_unix.S ${_b3}/blake3_sse41_x86-64_unix.S
    ${_b3}/blake3_avx2_x86-64_unix.S ${_b3}/blake3_avx512_x86-64_unix.S)
  set(_blake3_defs "")
else()
  set(_blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(blake3 STATIC ${_blake3_sources})
target_include_directories(blake3 SYSTEM PUBLIC ${_b3})
target_compile_definitions(blake3 PRIVATE ${_blake3_defs})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The assembly kernels are not instrumented; keep sanitizers off the C files so
# that the library behaves the same in every build.
target_compile_options(blake3 PRIVATE $<$<COMPILE_LANGUAGE:C>:-fno-sanitize=all>)
