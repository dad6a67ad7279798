# trovik_pack_pages(<target> ROOTS <folder>... [EXCLUDE <path>...] [DEPENDS <file or target>...])
# Makes <target>, a library holding page_table(): every file under the root
# folders but the EXCLUDE paths ("/mock.js"), Brotli-compressed at build time
# and looked up by its path. Folders that another build step fills go in
# ROOTS with that step in DEPENDS.
find_program(BROTLI_EXECUTABLE brotli REQUIRED)

function(trovik_pack_pages target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ROOTS;EXCLUDE;DEPENDS")
  set(inputs "")
  foreach(root IN LISTS arg_ROOTS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/*)
    list(APPEND inputs ${found})
  endforeach()
  list(JOIN arg_ROOTS "|" roots)
  list(JOIN arg_EXCLUDE "|" excluded)
  set(output ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DROOTS=${roots}" "-DEXCLUDE=${excluded}"
            -DBROTLI=${BROTLI_EXECUTABLE} -P ${CMAKE_SOURCE_DIR}/cmake/pack_pages.cmake
    DEPENDS ${inputs} ${arg_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/pack_pages.cmake
    COMMENT "Packing page files for ${target}"
    VERBATIM)
  add_library(${target} OBJECT ${output})
  target_link_libraries(${target} PRIVATE trovik_shell)
endfunction()
