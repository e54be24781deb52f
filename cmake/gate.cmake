# gate/ is pure DSP and analysis: it is compiled apart from the rest of the product, and every
# framework module but juce_core and juce_audio_basics is, for it, a header that stops the
# build. Its objects then go into the shared Vantelor library with the same flags.
file(GLOB_RECURSE sources_gate CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/gate/*.cpp)
add_library(vantelor_gate OBJECT ${sources_gate})

set(barriere_gate ${CMAKE_BINARY_DIR}/barriere_gate)
file(GLOB modules_visibles RELATIVE ${modules_juce} ${modules_juce}/juce_*)
foreach(module IN LISTS modules_visibles)
    if(NOT module MATCHES "^juce_(core|audio_basics)$")
        file(CONFIGURE OUTPUT ${barriere_gate}/${module}/${module}.h
             CONTENT "#error \"gate/ ne voit que juce_core et juce_audio_basics : pas ${module}\"\n")
    endif()
endforeach()

target_include_directories(vantelor_gate BEFORE PRIVATE ${barriere_gate})
target_include_directories(vantelor_gate PRIVATE ${CMAKE_SOURCE_DIR} ${modules_juce})
target_compile_definitions(vantelor_gate PRIVATE $<TARGET_PROPERTY:Vantelor,COMPILE_DEFINITIONS>
    JUCE_MODULE_AVAILABLE_juce_core=1 JUCE_MODULE_AVAILABLE_juce_audio_basics=1)
target_compile_options(vantelor_gate PRIVATE $<TARGET_PROPERTY:Vantelor,COMPILE_OPTIONS>)
target_link_libraries(vantelor_gate PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
set_target_properties(vantelor_gate PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_sources(Vantelor PRIVATE $<TARGET_OBJECTS:vantelor_gate>)
