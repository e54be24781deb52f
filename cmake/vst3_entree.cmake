# Framework fault: JUCE 7.0.5's VST3 wrapper hands the processor a blank buffer when a host
# passes more channels than the layout it agreed (Ardour 7.3 on a mono track), and reads a
# session's state unchecked. Our own entry point (formats/vst3) wraps the wrapper's factory,
# which is renamed here so ours takes its name.
# On a framework upgrade: check that GetPluginFactory is still the wrapper's only export.
set_source_files_properties(
    ${modules_juce}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
    PROPERTIES COMPILE_DEFINITIONS GetPluginFactory=juce_GetPluginFactory)
target_sources(Vantelor_VST3 PRIVATE ${CMAKE_SOURCE_DIR}/formats/vst3/branchement.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/formats/vst3/branchement.cpp
    PROPERTIES INCLUDE_DIRECTORIES ${modules_juce}/juce_audio_processors/format_types/VST3_SDK)
