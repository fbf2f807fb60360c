# cmake -DDIGEST=.. -DURL=.. -DPUBLISHER=.. -DRELEASE=.. -DOUT=.. -P build_settings_check.cmake
# Runs the build's settings check alone and prints the header it generates.
include("${CMAKE_CURRENT_LIST_DIR}/../../frame/build_settings.cmake")
tarnix_write_build_settings("${DIGEST}" "${URL}" "${PUBLISHER}" "${RELEASE}"
                            "${CMAKE_CURRENT_LIST_DIR}/../fixtures/runtime/d3dcompiler_47.dll" "${OUT}")
file(READ "${OUT}" header)
message(STATUS "${header}")
