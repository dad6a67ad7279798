# libsodium for the Windows build: cross-built once into the build tree from
# Debian's source package (tools/libsodium-mingw.sh); later builds reuse it.
set(sodium_prefix ${CMAKE_BINARY_DIR}/third_party/libsodium)
set(sodium_lib ${sodium_prefix}/lib/libsodium.a)
file(MAKE_DIRECTORY ${sodium_prefix}/include)
add_custom_command(OUTPUT ${sodium_lib}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/libsodium-mingw.sh
          ${CMAKE_BINARY_DIR}/third_party/libsodium-work ${sodium_prefix}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/libsodium-mingw.sh
  COMMENT "libsodium: cross-building Debian's source package (once)"
  USES_TERMINAL)
add_custom_target(sodium_build DEPENDS ${sodium_lib})
add_library(sodium STATIC IMPORTED GLOBAL)
set_target_properties(sodium PROPERTIES
  IMPORTED_LOCATION ${sodium_lib}
  INTERFACE_INCLUDE_DIRECTORIES ${sodium_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1
  INTERFACE_LINK_LIBRARIES advapi32)  # its random source (RtlGenRandom)
add_dependencies(sodium sodium_build)
