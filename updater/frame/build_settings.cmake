# Resolves and checks the updater's build-time settings and writes frame/build_settings.h.
# Shared by the build and by the tests that check the refusals (cmake -P).

# Test and demo builds serve the feed from 127.0.0.1; a release must name the maker's own.
set(TARNIX_TEST_UPDATE_FEED_URL "https://127.0.0.1:8443/release/latest")
# The signer the test feed signs installers as (tests/fixtures/feed/feed_server.mjs): what test
# builds pin by default, and what a release must never pin.
set(TARNIX_TEST_INSTALLER_PUBLISHER "Tarnix Test Publisher")

function(tarnix_write_build_settings digest feedUrl publisher release fixture header)
  if(digest STREQUAL "")
    if(release)
      message(FATAL_ERROR "TARNIX_RELEASE=ON needs -DTARNIX_RUNTIME_DLL_SHA256=<SHA-256 of the "
                          "Electron runtime's d3dcompiler_47.dll>")
    endif()
    file(SHA256 "${fixture}" digest)
  endif()
  string(LENGTH "${digest}" digestLength)
  if(NOT digest MATCHES "^[0-9A-Fa-f]+$" OR NOT digestLength EQUAL 64)
    message(FATAL_ERROR "TARNIX_RUNTIME_DLL_SHA256 must be 64 hexadecimal digits, got '${digest}'")
  endif()
  string(TOUPPER "${digest}" digest)
  if(release)
    file(SHA256 "${fixture}" fixtureDigest)
    string(TOUPPER "${fixtureDigest}" fixtureDigest)
    if(digest STREQUAL fixtureDigest)
      message(FATAL_ERROR "TARNIX_RELEASE=ON refuses the digest of the test fixture")
    endif()
  endif()
  if(release AND (feedUrl STREQUAL "" OR feedUrl STREQUAL TARNIX_TEST_UPDATE_FEED_URL))
    message(FATAL_ERROR "TARNIX_RELEASE=ON needs -DTARNIX_UPDATE_FEED_URL=<https:// URL of the "
                        "release feed>; the test feed ${TARNIX_TEST_UPDATE_FEED_URL} is refused")
  endif()
  # The URL becomes a C string literal: nothing that could end or escape it.
  if(NOT feedUrl MATCHES "^https://[^\"\\\\ \t\r\n]+$")
    message(FATAL_ERROR "TARNIX_UPDATE_FEED_URL must be an https:// URL without quotes, "
                        "backslashes or spaces, got '${feedUrl}'")
  endif()
  # Common names separated by ";", each becoming part of a C string literal. Empty pins nothing,
  # which only a test build may do.
  if(publisher STREQUAL "")
    if(release)
      message(FATAL_ERROR "TARNIX_RELEASE=ON needs -DTARNIX_INSTALLER_PUBLISHER=<common name of the "
                          "certificate that signs the release installer; several separated by ';'>")
    endif()
  else()
    foreach(name IN LISTS publisher)
      if(NOT name MATCHES "^[^\"\\\\ \t\r\n]([^\"\\\\\t\r\n]*[^\"\\\\ \t\r\n])?$")
        message(FATAL_ERROR "TARNIX_INSTALLER_PUBLISHER must be common names separated by ';', none empty, "
                            "without quotes, backslashes or surrounding blanks, got '${publisher}'")
      endif()
      if(release AND "${name}" STREQUAL "${TARNIX_TEST_INSTALLER_PUBLISHER}")
        message(FATAL_ERROR "TARNIX_RELEASE=ON refuses the test publisher '${name}': pass "
                            "-DTARNIX_INSTALLER_PUBLISHER=<common name of the release signing certificate>")
      endif()
    endforeach()
  endif()
  set(TARNIX_RUNTIME_DLL_SHA256_UPPER "${digest}")
  set(TARNIX_UPDATE_FEED_URL "${feedUrl}")
  set(TARNIX_INSTALLER_PUBLISHER "${publisher}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/build_settings.h.in" "${header}" @ONLY)
  set(TARNIX_RUNTIME_DLL_SHA256_UPPER "${digest}" PARENT_SCOPE)
endfunction()
