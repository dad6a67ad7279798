# The PowerShell scripts in scripts/*.ps1, embedded into the core library as a
# generated source. Included by the build; also run with -P to write that
# source, which fails when a script is not plain ASCII with line feeds.
if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" files "${FILES}")
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME_WE)
    file(READ ${file} hex HEX)
    string(REGEX MATCHALL ".." pairs "${hex}")
    list(FILTER pairs INCLUDE REGEX "^(0d|[89a-f].)$")
    if(pairs)
      message(FATAL_ERROR "${file}: scripts must be ASCII with line feeds only")
    endif()
    if(NOT hex STREQUAL "" AND NOT hex MATCHES "0a$")
      message(FATAL_ERROR "${file}: a script must end with a line feed")
    endif()
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const char k${index}[] = {${bytes}0};\n")
    string(APPEND entries "    {\"${name}\", std::string_view(k${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE ${OUT}
    "// Generated from scripts/*.ps1 by cmake/scripts.cmake.\n"
    "#include \"winps/embedded.h\"\n\n"
    "namespace trovik::winps {\nnamespace {\n${arrays}}  // namespace\n\n"
    "const EmbeddedScript kEmbeddedScripts[] = {\n${entries}    {\"\", std::string_view()}};\n"
    "const size_t kEmbeddedScriptCount = ${index};\n\n}  // namespace trovik::winps\n")
  return()
endif()

file(GLOB trovik_script_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/*.ps1)
list(SORT trovik_script_files)
string(REPLACE ";" "|" script_list "${trovik_script_files}")
set(embedded_scripts ${CMAKE_BINARY_DIR}/generated/embedded_scripts.cpp)
add_custom_command(
  OUTPUT ${embedded_scripts}
  COMMAND ${CMAKE_COMMAND} -DOUT=${embedded_scripts} -DFILES=${script_list}
          -P ${CMAKE_SOURCE_DIR}/cmake/scripts.cmake
  DEPENDS ${trovik_script_files} ${CMAKE_SOURCE_DIR}/cmake/scripts.cmake
  COMMENT "Embedding the PowerShell scripts"
  VERBATIM)
list(APPEND trovik_generated_sources ${embedded_scripts})
