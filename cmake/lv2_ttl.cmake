# Framework fault: the dsp.ttl JUCE 7.0.5's LV2 helper writes describes the sidechain ports as
# plain optional inputs (hosts that route sidechains, Ardour, need lv2:isSideChain) and the
# parameters only as patch properties, which Ardour's controls neither read nor hear. After the
# helper writes it, the text is patched: lateraux.cmake marks the sidechain ports and
# controles.cmake adds one input control port per parameter. Both stop the build when the
# text no longer reads as expected, as a framework upgrade may make it.
add_custom_command(TARGET Vantelor_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DTTL=$<TARGET_FILE_DIR:Vantelor_LV2>/dsp.ttl "-DPORTS=audio_in_3;audio_in_4"
            -P ${CMAKE_SOURCE_DIR}/cmake/lateraux.cmake
    COMMAND ${CMAKE_COMMAND} -DTTL=$<TARGET_FILE_DIR:Vantelor_LV2>/dsp.ttl -DPREMIER=11
            -P ${CMAKE_SOURCE_DIR}/cmake/controles.cmake
    VERBATIM)
