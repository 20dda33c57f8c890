# Runs kelox-describe and compares its module with the checked-in one.
execute_process(COMMAND ${DESCRIBE} OUTPUT_VARIABLE generated RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kelox-describe failed: ${status}")
endif()
file(READ ${EXPECTED} checked_in)
if(NOT generated STREQUAL checked_in)
  message(FATAL_ERROR "${EXPECTED} differs from the description: regenerate it with\n"
                      "  kelox-describe > python/kelox/_description.py")
endif()
