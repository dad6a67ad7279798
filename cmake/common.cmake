# Compiler options, threads and the JSON library shared by every target.
find_package(Threads REQUIRED)

# AddressSanitizer and UndefinedBehaviorSanitizer for every target (the
# linux-asan preset); any report ends the program with a failure.
option(TROVIK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TROVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for every target of ours; third-party and system headers come in as
# SYSTEM include folders, so their warnings stay out. TROVIK_WERROR (on in the
# presets, so in CI) makes each warning an error.
option(TROVIK_WERROR "Treat compiler warnings as errors" OFF)
add_library(trovik_options INTERFACE)
target_compile_options(trovik_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> -Wno-missing-field-initializers
  $<$<BOOL:${TROVIK_WERROR}>:-Werror>
  # The sanitizers' checks confuse GCC's flow analysis inside std::function
  # and std::regex: false "may be used uninitialized" reports.
  $<$<BOOL:${TROVIK_SANITIZE}>:-Wno-maybe-uninitialized>)
if(WIN32)
  target_compile_definitions(trovik_options INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_options(trovik_options INTERFACE -static -static-libgcc -static-libstdc++)
  # A unity batch can hold more sections than a plain COFF object may.
  target_compile_options(trovik_options INTERFACE -Wa,-mbig-obj)
endif()

# nlohmann-json is header-only. The cross build gets a folder of its own holding
# just that library: adding /usr/include would pull glibc headers into mingw.
add_library(trovik_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(json_include ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${json_include})
  if(NOT EXISTS ${json_include}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
  endif()
  target_include_directories(trovik_json SYSTEM INTERFACE ${json_include})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  target_link_libraries(trovik_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# Test code is built for a short compile rather than for speed: most of its
# time goes into the JSON library's and GoogleTest's templates, which -O2
# roughly doubles, while the code under test keeps the build's own level.
# (The sanitizer build is unoptimised throughout.)
set(trovik_test_options $<$<NOT:$<BOOL:${TROVIK_SANITIZE}>>:-Og>)

# The program's and the tests' sources are compiled a few at a time as one
# unit: each source of ours instantiates the same JSON and GoogleTest
# templates, and a batch does that once. Names private to a source must
# therefore differ across its module and its test folder. A batch also hides
# an include that a source lacks but a neighbour has: a batch of one (1) turns
# batching off, so that each source is compiled on its own. The linux-asan
# preset, which CI builds, does that for the program's sources; its test
# programs keep their batches: without them its build takes twice as long,
# more than CI on two cores can spare.
set(TROVIK_UNITY_BATCH 8 CACHE STRING
    "The program's sources per unity batch (0: all at once; 1: no batches, each source on its own)")
set(TROVIK_TEST_UNITY_BATCH 8 CACHE STRING
    "Each test program's sources per unity batch (0: all at once; 1: no batches)")
foreach(size IN ITEMS TROVIK_UNITY_BATCH TROVIK_TEST_UNITY_BATCH)
  if(NOT ${size} MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${size} is a count of sources, not '${${size}}'")
  endif()
endforeach()
function(trovik_unity_build target size)
  if(size EQUAL 1)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  # A batch includes sources as if they were headers, where a type that uses
  # a source's private types would be a fault; in a source it is not.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Files the build makes from the sources (embedded scripts, packed page files).
set(trovik_generated_sources "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
