# GoogleTest: Debian's package natively, built from Debian's sources for win32.
if(WIN32)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(KX_GTEST gtest gmock)

  # Every test program runs under wine with the build's own prefix.
  set(KX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(KX_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KX_WINE_RUN};${KX_WINE_PREFIX})
else()
  find_package(GTest REQUIRED)
  set(KX_GTEST GTest::gtest GTest::gmock)
endif()
include(GoogleTest)

# One test program per tests/<folder>, with the shared main and fixture writers;
# further arguments are test properties of its tests.
function(kx_add_test_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe kx_${folder}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE kx_test_support kx_core ${KX_GTEST})
  # Parameterised cases are named by their suites' name generators; the
  # value dumps would make the names differ from build to build.
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300 ${ARGN})
endfunction()
