# The include rules of the calling folder (its include_rules.txt), checked before `core`
# compiles, so that a stray include fails the build naming the file and the include.
#   tarnix_check_include_rules(<core target> <comment> <sources...>)
set(TARNIX_INCLUDE_RULES_CHECK "${CMAKE_CURRENT_LIST_DIR}/include_rules_check.cmake")

function(tarnix_check_include_rules core comment)
  set(rules "${CMAKE_CURRENT_SOURCE_DIR}/include_rules.txt")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/include_rules.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR} -DRULES=${rules} -DSTAMP=${stamp}
            -P "${TARNIX_INCLUDE_RULES_CHECK}"
    DEPENDS ${ARGN} "${rules}" "${TARNIX_INCLUDE_RULES_CHECK}"
    COMMENT "${comment}"
    VERBATIM)
  add_custom_target(${core}_include_rules ALL DEPENDS "${stamp}")
  add_dependencies(${core} ${core}_include_rules)
endfunction()
