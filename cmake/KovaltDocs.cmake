# `make docs` (the target `docs`): the pages generated from the program. docs/settings.md is
# what `scenehost settings --reference` prints; a test fails when the committed page differs.
if(TARGET scenehost AND TARGET kovalt_max7)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -DSCENEHOST=$<TARGET_FILE:scenehost>
            -DPLUGINS=${KOVALT_PLUGIN_DIR} -DOUTPUT=${PROJECT_SOURCE_DIR}/docs/settings.md
            -P ${PROJECT_SOURCE_DIR}/cmake/write_settings_reference.cmake
    DEPENDS scenehost kovalt_max7 drovik
    COMMENT "Writing docs/settings.md from scenehost settings --reference"
    VERBATIM)
endif()
