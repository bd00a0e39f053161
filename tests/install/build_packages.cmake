# Test fixture: builds the Debian packages of the build anew into PACKAGES.
#   cmake -DPACKAGES=folder -DCONFIG=CPackConfig.cmake -DCPACK=cpack -P build_packages.cmake
file(REMOVE_RECURSE ${PACKAGES})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${PACKAGES} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result})")
endif()
