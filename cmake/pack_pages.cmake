# Packs page files into one C++ source: every file under each root folder
# becomes an entry "/<path relative to its root>" holding its Brotli stream.
# Entries named in EXCLUDE are left out, and so is each line of a page that
# begins with a script tag loading one of them (the design-time backend):
# the packed page asks for no file it does not have.
# Run as a script: cmake -DOUTPUT=<file.cpp> -DROOTS=<dir>|<dir>... [-DEXCLUDE=<path>|<path>...]
#                  -DBROTLI=<brotli> -P
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" roots "${ROOTS}")
string(REPLACE "|" ";" excluded "${EXCLUDE}")
set(paths "")
foreach(root IN LISTS roots)
  if(NOT IS_DIRECTORY "${root}")
    continue()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  foreach(rel IN LISTS files)
    # Editor and system leftovers (".swp", ".DS_Store", ".gitkeep") are not page files.
    if(rel MATCHES "(^|/)\\.")
      continue()
    endif()
    set(path "/${rel}")
    if(path IN_LIST excluded)
      continue()
    endif()
    if(path MATCHES "[\"\\\\]")
      message(FATAL_ERROR "page file name ${path} holds a quote or a backslash")
    endif()
    if(path IN_LIST paths)
      message(FATAL_ERROR "page file ${path} comes from two folders")
    endif()
    list(APPEND paths "${path}")
    set("source_${path}" "${root}/${rel}")
  endforeach()
endforeach()
list(SORT paths)

get_filename_component(work "${OUTPUT}" DIRECTORY)
set(packed "${OUTPUT}.br")
set(arrays "")
set(rows "")
set(index 0)
foreach(path IN LISTS paths)
  set(source "${source_${path}}")
  if(path MATCHES "\\.html$" AND excluded)
    file(READ "${source}" page)
    foreach(left_out IN LISTS excluded)
      string(SUBSTRING "${left_out}" 1 -1 name)
      string(REPLACE "." "\\." name_pattern "${name}")
      string(REGEX REPLACE "\n<script src=\"${name_pattern}\"></script>[^\n]*" "" page "${page}")
      string(FIND "${page}" "${name}" still)
      if(NOT still EQUAL -1)
        message(FATAL_ERROR "page file ${path} still names ${name}, which the packed page leaves out")
      endif()
    endforeach()
    set(source "${OUTPUT}.html")
    file(WRITE "${source}" "${page}")
  endif()
  execute_process(COMMAND "${BROTLI}" -c -q 11 -- "${source}"
                  OUTPUT_FILE "${packed}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "brotli failed on ${source}")
  endif()
  file(SIZE "${source}" size)
  file(READ "${packed}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file_${index}[] = {${bytes}};\n")
  string(APPEND rows "      {\"${path}\", ${size}, {file_${index}, sizeof file_${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE "${packed}" "${OUTPUT}.html")

if(index EQUAL 0)
  set(table "  return {};\n")
else()
  set(table "  static const PageFile table[] = {\n${rows}  };\n  return table;\n")
endif()

file(WRITE "${OUTPUT}.new" "// Made by the build from the page folders; not to be edited.
#include \"shell/page_files.h\"

namespace trovik::shell {
namespace {

${arrays}
}  // namespace

// Sorted by path.
std::span<const PageFile> page_table() {
${table}}

}  // namespace trovik::shell
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
