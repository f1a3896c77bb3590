# cmake -DKXDB=<program> -DVERSION=<version> -DOUT=<kxdb.1.gz> -P KxManPage.cmake
#
# kxdb's manual page, made from its own --help text so that the two cannot
# disagree: the first line gives the name, the whole text stands as it is.
execute_process(COMMAND "${KXDB}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${KXDB} --help failed (${rc})")
endif()
string(FIND "${help}" "\n" cut)
string(SUBSTRING "${help}" 0 ${cut} first)
math(EXPR cut "${cut} + 1")
string(SUBSTRING "${help}" ${cut} -1 body)
string(REGEX REPLACE "^kxdb:?[ \t]*" "" summary "${first}")
# roff: a backslash starts an escape, and a line may not start a request.
foreach(part summary body)
  string(REPLACE "\\" "\\e" ${part} "${${part}}")
  string(REPLACE "-" "\\-" ${part} "${${part}}")
  string(REPLACE "\n." "\n\\&." ${part} "\n${${part}}")
  string(REPLACE "\n'" "\n\\&'" ${part} "${${part}}")
  string(SUBSTRING "${${part}}" 1 -1 ${part})
endforeach()
get_filename_component(folder "${OUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" page "${OUT}")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${page}"
  ".TH KXDB 1 \"\" \"kxdb ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\nkxdb \\- ${summary}\n"
  ".SH DESCRIPTION\n.nf\n${body}.fi\n")
execute_process(COMMAND gzip -n -9 -f "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot compress ${page}")
endif()
