# Framework fault: JUCE 7.0.5's LV2 helper writes every program into manifest.ttl as a preset,
# and the processor's one program is a blank, do-nothing entry in hosts' menus. The factory
# presets, written by a tool on the shared code (prereglages/), take its place: prereglages.cmake
# removes the wrapper's entries (and stops the build if one is left) and adds ours.
add_subdirectory(prereglages)
add_dependencies(Vantelor_LV2 vantelor_prereglages)
# New presets relink the bundle's binary, so that its manifest is written again with them.
set_property(TARGET Vantelor_LV2 APPEND PROPERTY LINK_DEPENDS
    ${VANTELOR_PREREGLAGES}/lv2/manifeste.ttl ${VANTELOR_PREREGLAGES}/lv2/prereglages.ttl)
add_custom_command(TARGET Vantelor_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=$<TARGET_FILE_DIR:Vantelor_LV2> -DPREREGLAGES=${VANTELOR_PREREGLAGES}/lv2
            -P ${CMAKE_SOURCE_DIR}/cmake/prereglages.cmake
    VERBATIM)
