# Writes the settings reference to OUTPUT through a temporary file beside it, so a failed run
# leaves the committed page as it was.
set(temporary "${OUTPUT}.tmp")
execute_process(
  COMMAND ${SCENEHOST} settings --reference --plugins ${PLUGINS}
  OUTPUT_FILE ${temporary}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${temporary})
  message(FATAL_ERROR "scenehost settings --reference failed (${status})")
endif()
file(RENAME ${temporary} ${OUTPUT})
