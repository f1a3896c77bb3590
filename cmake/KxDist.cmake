# cmake -DNAME=KxDBMan-<version>-win32 -DOUT=<zip> -DSOURCE=<tree> -DDLL=... -DKXDB=...
#       -DSDK=<import library folder> [-DSTRIP=<strip>] -P KxDist.cmake
#
# The Windows bundle: bin/ (the DLL and kxdb.exe, which has the library's
# code linked in), lib/ (both import libraries and the .def), include/, doc/
# (kxdb's manual page and bash completion, the tree's copies: the cross build
# cannot run the tool), README.md, LICENSE and SHA256SUMS of everything in it;
# a <zip>.sha256 beside the zip.
get_filename_component(dist "${OUT}" DIRECTORY)
set(work "${dist}/.stage")
set(stage "${work}/${NAME}")
file(REMOVE_RECURSE "${work}")
file(GLOB old "${dist}/KxDBMan-*-win32.zip" "${dist}/KxDBMan-*-win32.zip.sha256")
if(old)
  file(REMOVE ${old})
endif()
file(MAKE_DIRECTORY "${stage}/bin" "${stage}/lib" "${stage}/include" "${stage}/doc")
file(COPY "${DLL}" "${KXDB}" DESTINATION "${stage}/bin")
file(COPY "${SDK}/KxDBMan.lib" "${SDK}/libKxDBMan.dll.a" "${SOURCE}/src/app/KxDBMan.def"
     DESTINATION "${stage}/lib")
file(COPY "${SOURCE}/include/KxDBMan.h" DESTINATION "${stage}/include")
file(COPY "${SOURCE}/tools/kxdb/kxdb.1" "${SOURCE}/tools/kxdb/kxdb.bash-completion" DESTINATION "${stage}/doc")
file(COPY "${SOURCE}/README.md" "${SOURCE}/LICENSE" DESTINATION "${stage}")
if(STRIP)
  file(GLOB binaries "${stage}/bin/*")
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND "${STRIP}" --strip-debug "${binary}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot strip ${binary}")
    endif()
  endforeach()
endif()

file(GLOB_RECURSE files RELATIVE "${stage}" "${stage}/*")
list(SORT files)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 "${stage}/${f}" hash)
  string(APPEND sums "${hash}  ${f}\n")
endforeach()
file(WRITE "${stage}/SHA256SUMS" "${sums}")

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}" --format=zip "${NAME}"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
file(REMOVE_RECURSE "${work}")
file(SHA256 "${OUT}" hash)
get_filename_component(zip "${OUT}" NAME)
file(WRITE "${OUT}.sha256" "${hash}  ${zip}\n")
