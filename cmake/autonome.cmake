# The Standalone application: our own JUCEApplication around the framework's window, with JACK.
# Every definition here stays on the few files that need it: the shared Vantelor target's flags
# are copied by every tool and test, and must not change for the Standalone's sake.

# The framework builds JACK support only with JUCE_JACK=1, a module-wide switch; the device types
# are created in juce_audio_devices.cpp alone, so the switch goes on that one file. libjack is
# opened at run time, so only its header is needed to build.
set_source_files_properties(
    ${modules_juce}/juce_audio_devices/juce_audio_devices.cpp
    PROPERTIES COMPILE_DEFINITIONS JUCE_JACK=1)

# The framework's standalone window speaks English, names none of its texts for translation
# beyond TRANS(), and gives no hook before it shows; its own application class is skipped with
# this flag so ours can make the window and then put its texts in French.
target_compile_definitions(Vantelor_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_sources(Vantelor_Standalone PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/formats/autonome/application.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/formats/autonome/francais.cpp)
