# cmake -DDEF=KxDBMan.def -DOUT=folder -P KxImportDefs.cmake
#
# The client import definitions, from the library's own .def, so that a new
# export needs no second list. A caller compiled from KxDBMan.h references
# the stdcall symbol _Name@N; the DLL exports most functions undecorated
# ("Name") and a few decorated ("_Name@N"). Written to OUT:
#   gnu.def          for GNU dlltool -k: "Name@N == ExportName" (symbol _Name@N,
#                    imported by the exported name)
#   undecorated.def  for llvm-dlltool -m i386 -k: "Name@N" (symbol _Name@N,
#                    imported undecorated)
#   decorated.def    for lld-link /def, which keeps a decorated name whole:
#                    "_Name@N" (symbol _Name@N, imported as _Name@N)
file(STRINGS "${DEF}" lines)
set(library "")
set(gnu "")
set(undecorated "")
set(decorated "")
set(exports OFF)
foreach(line IN LISTS lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  elseif(line MATCHES "^LIBRARY[ \t]+(.+)$")
    set(library "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "EXPORTS")
    set(exports ON)
  elseif(exports AND line MATCHES "^([^ \t=@]+|_[^ \t=@]+@[0-9]+)[ \t]*=[ \t]*([^ \t=@]+)@([0-9]+)$")
    set(export "${CMAKE_MATCH_1}")
    set(internal "${CMAKE_MATCH_2}")
    set(bytes "${CMAKE_MATCH_3}")
    set(caller "${internal}@${bytes}")
    if(NOT export MATCHES "^_" AND NOT export STREQUAL internal)
      # One function under a second undecorated name (KesRepairFree =
      # KesPackFree@0): callers reference the second name's own symbol.
      set(caller "${export}@${bytes}")
      set(internal "${export}")
    endif()
    string(APPEND gnu "  ${caller} == ${export}\n")
    if(export STREQUAL internal)
      string(APPEND undecorated "  ${caller}\n")
    elseif(export STREQUAL "_${caller}")
      string(APPEND decorated "  ${export}\n")
    else()
      message(FATAL_ERROR "${DEF}: cannot read '${line}'")
    endif()
  elseif(exports AND line MATCHES "^([^ \t=@]+)([ \t]*=[ \t]*([^ \t=@]+))?$"
         AND (CMAKE_MATCH_3 STREQUAL "" OR CMAKE_MATCH_3 STREQUAL CMAKE_MATCH_1))
    # An undecorated (cdecl) export.
    string(APPEND gnu "  ${CMAKE_MATCH_1}\n")
    string(APPEND undecorated "  ${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "${DEF}: cannot read '${line}'")
  endif()
endforeach()
if(library STREQUAL "")
  message(FATAL_ERROR "${DEF}: no LIBRARY line")
endif()
foreach(kind gnu undecorated decorated)
  file(WRITE "${OUT}/${kind}.def" "LIBRARY ${library}\nEXPORTS\n${${kind}}")
endforeach()
