# What users get: on Windows the DLL's version resource, its import libraries
# and the zip bundle; on Linux the versioned library with the public exports
# only, the install rules and the Debian package. Tests of all of it are in
# tests/ship/. Both export lists derive from the ones the library is built
# with (KxDBMan.def, tests/abi/exports.txt).
set(KX_DESCRIPTION "KxDBMan event-database manager")
set(KX_COPYRIGHT "Copyright (C) 2026 The KxDBMan developers")
set(KX_SHIP_TESTS ${CMAKE_SOURCE_DIR}/tests/ship)

if(WIN32)
  # ---- Version resource -----------------------------------------------------
  enable_language(RC)
  configure_file(${CMAKE_SOURCE_DIR}/src/app/KxDBMan.rc.in ${CMAKE_BINARY_DIR}/KxDBMan.rc @ONLY)
  target_sources(KxDBMan PRIVATE ${CMAKE_BINARY_DIR}/KxDBMan.rc)

  # ---- Import libraries -----------------------------------------------------
  # libKxDBMan.dll.a for mingw (GNU dlltool); KxDBMan.lib for MSVC's linker,
  # of short import members as the system's librarian writes them: llvm-dlltool
  # for the undecorated exports, lld-link for the decorated ones (llvm-dlltool
  # cannot keep a leading underscore), joined by llvm-lib.
  find_program(KX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  find_program(KX_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
  find_program(KX_LLVM_LIB NAMES llvm-lib llvm-lib-14 REQUIRED)
  set(KX_SDK ${CMAKE_BINARY_DIR}/sdk)
  set(def ${CMAKE_SOURCE_DIR}/src/app/KxDBMan.def)
  set(defs ${KX_SDK}/gnu.def ${KX_SDK}/undecorated.def ${KX_SDK}/decorated.def)
  add_custom_command(OUTPUT ${defs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_SDK}
    COMMAND ${CMAKE_COMMAND} -DDEF=${def} -DOUT=${KX_SDK} -P ${CMAKE_SOURCE_DIR}/cmake/KxImportDefs.cmake
    DEPENDS ${def} ${CMAKE_SOURCE_DIR}/cmake/KxImportDefs.cmake VERBATIM)
  add_custom_command(OUTPUT ${KX_SDK}/libKxDBMan.dll.a
    COMMAND ${CMAKE_DLLTOOL} -k -d ${KX_SDK}/gnu.def -l ${KX_SDK}/libKxDBMan.dll.a
    DEPENDS ${KX_SDK}/gnu.def VERBATIM)
  add_custom_command(OUTPUT ${KX_SDK}/KxDBMan.lib
    COMMAND ${KX_LLVM_DLLTOOL} -m i386 -k -d ${KX_SDK}/undecorated.def -l ${KX_SDK}/undecorated.lib
    COMMAND ${KX_LLD_LINK} /nologo /machine:x86 /def:${KX_SDK}/decorated.def /out:${KX_SDK}/decorated.lib
    COMMAND ${KX_LLVM_LIB} /nologo /out:${KX_SDK}/KxDBMan.lib ${KX_SDK}/undecorated.lib ${KX_SDK}/decorated.lib
    DEPENDS ${KX_SDK}/undecorated.def ${KX_SDK}/decorated.def VERBATIM)
  add_custom_target(kx_import_libraries ALL DEPENDS ${KX_SDK}/libKxDBMan.dll.a ${KX_SDK}/KxDBMan.lib)

  # ---- The bundle -----------------------------------------------------------
  set(KX_DIST_ZIP ${CMAKE_BINARY_DIR}/dist/KxDBMan-${PROJECT_VERSION}-win32.zip)
  add_custom_command(OUTPUT ${KX_DIST_ZIP} ${KX_DIST_ZIP}.sha256
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
    COMMAND ${CMAKE_COMMAND} -DNAME=KxDBMan-${PROJECT_VERSION}-win32 -DOUT=${KX_DIST_ZIP}
            -DSOURCE=${CMAKE_SOURCE_DIR} -DDLL=$<TARGET_FILE:KxDBMan> -DKXDB=$<TARGET_FILE:kxdb>
            -DSDK=${KX_SDK} -DSTRIP=${CMAKE_STRIP} -P ${CMAKE_SOURCE_DIR}/cmake/KxDist.cmake
    DEPENDS KxDBMan kxdb ${KX_SDK}/libKxDBMan.dll.a ${KX_SDK}/KxDBMan.lib ${def}
            ${CMAKE_SOURCE_DIR}/include/KxDBMan.h ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
            ${CMAKE_SOURCE_DIR}/tools/kxdb/kxdb.1 ${CMAKE_SOURCE_DIR}/tools/kxdb/kxdb.bash-completion
            ${CMAKE_SOURCE_DIR}/cmake/KxDist.cmake
    VERBATIM)
  add_custom_target(kx_dist ALL DEPENDS ${KX_DIST_ZIP})

  find_program(KX_CLANG NAMES clang clang-14 REQUIRED)
  add_test(NAME ship.ImportLibrariesLinkAndRun
           COMMAND bash ${KX_SHIP_TESTS}/import_libraries_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/bin
                   ${KX_SDK} ${CMAKE_C_COMPILER} ${KX_CLANG} ${KX_LLD_LINK} ${KX_LLVM_DLLTOOL}
                   ${KX_WINE_RUN} ${KX_WINE_PREFIX})
  add_test(NAME ship.BundleRunsInAFreshPrefix
           COMMAND bash ${KX_SHIP_TESTS}/bundle_test.sh ${KX_DIST_ZIP} ${KX_WINE_RUN} ${CMAKE_C_COMPILER}
                   ${CMAKE_RC_COMPILER} ${CMAKE_OBJDUMP})
  set_tests_properties(ship.ImportLibrariesLinkAndRun ship.BundleRunsInAFreshPrefix PROPERTIES TIMEOUT 300)
else()
  include(GNUInstallDirs)

  # ---- The library: soname, and the public exports only -----------------------
  set_target_properties(KxDBMan PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  set(exports_txt ${CMAKE_SOURCE_DIR}/tests/abi/exports.txt)
  file(STRINGS ${exports_txt} names)
  set(global "")
  foreach(name IN LISTS names)
    # ELF has no stdcall decoration: "_Name@N" is exported as "Name".
    string(REGEX REPLACE "^_(.+)@[0-9]+$" "\\1" name "${name}")
    string(APPEND global "    ${name};\n")
  endforeach()
  set(map ${CMAKE_BINARY_DIR}/kxdbman.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n${global}  local:\n    *;\n};\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports_txt})
  target_link_options(KxDBMan PRIVATE "LINKER:--version-script=${map}")
  # Process-wide objects of the library (the settings folders, the object
  # table) outlive its callers on purpose; unloading it would strand them.
  # Its exported template statics used to keep it loaded; now it says so.
  target_link_options(KxDBMan PRIVATE "LINKER:-z,nodelete")
  set_property(TARGET KxDBMan APPEND PROPERTY LINK_DEPENDS ${map})

  # kxdb's manual page and bash completion, as the tool writes them (kxdb_docs),
  # the page compressed for the man folder.
  set(man ${CMAKE_BINARY_DIR}/man/kxdb.1.gz)
  find_program(KX_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${KX_GZIP} -n -9 -c ${CMAKE_BINARY_DIR}/bin/kxdb.1 > ${man}
    DEPENDS kxdb_docs ${CMAKE_BINARY_DIR}/bin/kxdb.1 VERBATIM)
  add_custom_target(kx_man_page ALL DEPENDS ${man})

  file(RELATIVE_PATH KX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/kxdbman.pc.in ${CMAKE_BINARY_DIR}/kxdbman.pc @ONLY)

  # ---- make install / make deb ------------------------------------------------
  install(TARGETS KxDBMan LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/include/KxDBMan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${CMAKE_BINARY_DIR}/kxdbman.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  install(TARGETS kxdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/bin/kxdb.bash-completion RENAME kxdb
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kxdbman)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kxdbman RENAME copyright)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kxdbman)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KX_DESCRIPTION}: library, header and the kxdb tool")
  set(CPACK_PACKAGE_DESCRIPTION "Reads the event databases and clips of a video-surveillance recorder.")
  set(CPACK_PACKAGE_CONTACT "The KxDBMan developers <kxdbman@localhost>")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)

  if(NOT KX_SANITIZE)
    add_test(NAME ship.InstallBuildsAPkgConfigClient
             COMMAND bash ${KX_SHIP_TESTS}/install_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                     ${CMAKE_C_COMPILER})
    add_test(NAME ship.DebianPackageFileList
             COMMAND bash ${KX_SHIP_TESTS}/deb_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
    set_tests_properties(ship.InstallBuildsAPkgConfigClient ship.DebianPackageFileList PROPERTIES TIMEOUT 300)
  endif()
endif()
