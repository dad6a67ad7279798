# Libraries of the Windows build that Debian has no mingw-w64 package of:
# cross-built once into the build tree from Debian's source packages
# (tools/mingw-lib.sh); later builds reuse them.

# trovik_mingw_lib(<target> <package> <library file>): an imported static
# library <target>, made by the custom target <target>_build.
function(trovik_mingw_lib target package lib_file)
  set(prefix ${CMAKE_BINARY_DIR}/third_party/${package})
  set(lib ${prefix}/lib/${lib_file})
  file(MAKE_DIRECTORY ${prefix}/include)
  add_custom_command(OUTPUT ${lib}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/mingw-lib.sh ${package}
            ${CMAKE_BINARY_DIR}/third_party/${package}-work ${prefix}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/mingw-lib.sh
    COMMENT "${package}: cross-building Debian's source package (once)"
    USES_TERMINAL)
  add_custom_target(${target}_build DEPENDS ${lib})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${lib}
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
  add_dependencies(${target} ${target}_build)
endfunction()

trovik_mingw_lib(sodium libsodium libsodium.a)
set_property(TARGET sodium APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1)
# Its random source (RtlGenRandom).
set_property(TARGET sodium APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32)

# The page files' decoder.
trovik_mingw_lib(brotlidec brotli libbrotlidec.a)
