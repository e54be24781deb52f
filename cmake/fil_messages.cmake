# Framework fault: JUCE 7.0.5's plug-in message thread on Linux (juce_LinuxMessageThread.h, the
# LV2 and VST3 wrappers' own) takes one step of the framework's loop without waiting and sleeps
# 1 ms when there was nothing to do: about 900 wakeups a second, 3 % of a core, for an instance
# that does nothing. In both wrappers that step is renamed to ours (formats/fil_messages.cpp),
# which on that thread waits until there is something to hand on.
# The build stops when the header no longer reads as expected, as a framework upgrade may make it:
# then check that the thread's name and its loop are still these.
set(entete_fil ${modules_juce}/juce_audio_plugin_client/utility/juce_LinuxMessageThread.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${entete_fil})
file(READ ${entete_fil} texte_fil)
if(NOT texte_fil MATCHES "Thread \\(\"JUCE Plugin Message Thread\"\\)"
   OR NOT texte_fil MATCHES "if \\(! dispatchNextMessageOnSystemQueue \\(true\\)\\)[ \n]+Thread::sleep \\(1\\);")
    message(FATAL_ERROR "${entete_fil}: the plug-in message thread no longer reads as cmake/fil_messages.cmake expects")
endif()

# Appended to what lv2_entree.cmake and vst3_entree.cmake set on the same sources, so included after them.
foreach(format LV2 VST3)
    set_property(SOURCE ${modules_juce}/juce_audio_plugin_client/juce_audio_plugin_client_${format}.cpp
        APPEND PROPERTY COMPILE_DEFINITIONS dispatchNextMessageOnSystemQueue=vantelor_etapeDuFilDeMessages)
    target_sources(Vantelor_${format} PRIVATE ${CMAKE_SOURCE_DIR}/formats/fil_messages.cpp)
endforeach()
