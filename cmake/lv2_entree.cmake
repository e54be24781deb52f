# Framework fault: JUCE 7.0.5's LV2 wrapper reads every audio input port without looking for
# null (a host may leave the optional sidechain ports unconnected), tells the host a parameter
# only when it changes and never answers patch:Get. Our own entry point (formats/lv2) wraps
# the wrapper's, whose exported symbols are renamed here so ours take their names.
# On a framework upgrade: check that these symbols still exist under these names.
set_source_files_properties(
    ${modules_juce}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
    PROPERTIES COMPILE_DEFINITIONS
        "lv2_descriptor=juce_lv2_descriptor;lv2ui_descriptor=juce_lv2ui_descriptor;createPluginFilter=vantelor_creerPourLv2")
target_sources(Vantelor_LV2 PRIVATE ${CMAKE_SOURCE_DIR}/formats/lv2/branchement.cpp)
