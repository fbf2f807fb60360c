# cmake -DSOURCE=<repository> -DWORK=<directory> -DTEST_BINARY=<Updater.exe of the test build> -P release_binary_check.cmake
# Builds the updater as a release is built and proves that it carries no crash-point code: the
# test build's program names the crash-point variables, the release program must not.
set(feed "https://updates.example.com/release/latest")
set(digest "a3f1c2d4e5b60718293a4b5c6d7e8f90112233445566778899aabbccddeeff00")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G Ninja
          "-DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
          -DTARNIX_RELEASE=ON "-DTARNIX_RUNTIME_DLL_SHA256=${digest}" "-DTARNIX_UPDATE_FEED_URL=${feed}"
          "-DTARNIX_INSTALLER_PUBLISHER=Tarnix AI Ltd"
          -DBUILD_TESTING=OFF "-DTARNIX_DIST_DIR=${WORK}/dist"
  RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the release configuration failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target Updater -j 1
                RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the release build failed")
endif()

# "TARNIX_TEST_CRASH" as UTF-16LE, the form the program's wide literals take.
set(marker "")
foreach(letter T A R N I X _ T E S T _ C R A S H)
  string(HEX "${letter}" code)
  string(APPEND marker "${code}00")
endforeach()
string(TOLOWER "${marker}" marker)
function(countMarker binary out)
  file(READ "${binary}" bytes HEX)
  string(FIND "${bytes}" "${marker}" at)
  set(${out} ${at} PARENT_SCOPE)
endfunction()
countMarker("${TEST_BINARY}" inTest)
countMarker("${WORK}/dist/windows/Updater.exe" inRelease)
if(inTest EQUAL -1)
  message(FATAL_ERROR "the test build's Updater.exe does not name the crash-point variables; the check is blind")
endif()
if(NOT inRelease EQUAL -1)
  message(FATAL_ERROR "the release Updater.exe carries crash-point code")
endif()
message(STATUS "release Updater.exe has no crash-point code")
