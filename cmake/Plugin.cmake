# The instrument as VST3, LV2 and Standalone (AU on macOS), built from
# qvp::Processor. The JUCE modules come precompiled from qvp_juce through
# qvp_processor; the wrappers compile only their own format's client code.

set(QVP_LV2_URI "https://norrata.audio/plugins/quorvel-pro")
set(QVP_MAINTAINER_EMAIL "support@norrata.audio")

set(QVP_PLUGIN_FORMATS VST3 LV2 Standalone)
if(APPLE)
    list(APPEND QVP_PLUGIN_FORMATS AU)
endif()

juce_add_plugin(QuorvelPro
    PRODUCT_NAME "Quorvel Pro"
    COMPANY_NAME "Norrata Audio"
    COMPANY_WEBSITE "https://norrata.audio"
    COMPANY_EMAIL "${QVP_MAINTAINER_EMAIL}"
    BUNDLE_ID "audio.norrata.quorvelpro"
    VERSION 0.1.2
    DESCRIPTION "Bass synthesizer"
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    PLUGIN_MANUFACTURER_CODE Nrta
    PLUGIN_CODE Qvpr
    AU_MAIN_TYPE kAudioUnitType_MusicDevice
    AU_EXPORT_PREFIX Quorvel_ProAU
    VST3_CATEGORIES Instrument Synth
    LV2URI "${QVP_LV2_URI}"
    # The main job installs explicitly; builds never write outside the build tree.
    COPY_PLUGIN_AFTER_BUILD FALSE
    FORMATS ${QVP_PLUGIN_FORMATS})

# Predictable artefact paths: <build>/plugin/{VST3,LV2,Standalone}/...
set_target_properties(QuorvelPro PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugin"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugin"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugin")

target_compile_definitions(QuorvelPro
    PUBLIC
        # Debian's JUCE otherwise falls back to the product name, which is no
        # valid IRI; lilv-based hosts then refuse the bundle.
        JucePlugin_LV2URI="${QVP_LV2_URI}"
        # No VST2 predecessor: the VST3 class ID comes from our own codes.
        JUCE_VST3_CAN_REPLACE_VST2=0
        # Hosts deliver mod wheel, sustain and pitch bend to VST3 plug-ins
        # only through these controller parameters.
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1)

# The Standalone runs our own application class (standalone/): the
# framework's window, settings, audio and quit, plus --help and --version.
target_compile_definitions(QuorvelPro_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_sources(QuorvelPro_Standalone PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../standalone/StandaloneApp.cpp")
target_link_libraries(QuorvelPro_Standalone PRIVATE qvp_warnings)

# PUBLIC, so that the wrappers see the module configuration of qvp_juce.
target_link_libraries(QuorvelPro PUBLIC qvp_ui)

set(QVP_VST3_BUNDLE "${CMAKE_BINARY_DIR}/plugin/VST3/Quorvel Pro.vst3")
set(QVP_LV2_BUNDLE "${CMAKE_BINARY_DIR}/plugin/LV2/Quorvel Pro.lv2")
set(QVP_STANDALONE "${CMAKE_BINARY_DIR}/plugin/Standalone/Quorvel Pro")

# Everything linked from the static libraries (the framework with its VST3 SDK
# and lilv hosting code, the engine) stays out of the plug-ins' symbol tables:
# only each format's entry points are exported, so a host's own lilv or SDK
# never meets ours.
foreach(kind VST3 LV2)
    target_link_options(QuorvelPro_${kind} PRIVATE "LINKER:--exclude-libs,ALL")
endforeach()

# The framework's LV2 helper writes the bundle's Turtle after each link; this
# step then corrects it (plain values on scale points, a mailto: maintainer)
# and adds metadata.ttl with the licence, a description and the units.
add_executable(qvp_lv2_turtle "${CMAKE_CURRENT_LIST_DIR}/../tools/lv2/Lv2Turtle.cpp")
target_link_libraries(qvp_lv2_turtle PRIVATE qvp_warnings)
add_dependencies(QuorvelPro_LV2 qvp_lv2_turtle)
# A changed tool relinks the bundle's library, which reruns both steps.
set_property(TARGET QuorvelPro_LV2 APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:qvp_lv2_turtle>)
add_custom_command(TARGET QuorvelPro_LV2 POST_BUILD
    COMMAND qvp_lv2_turtle "${QVP_LV2_BUNDLE}" "${QVP_LV2_URI}" "${QVP_MAINTAINER_EMAIL}"
        "http://spdx.org/licenses/GPL-3.0-or-later"
        "Bass synthesizer with Acid, Bass and Sub voices side by side, drive, chorus, delay, reverb, glue and a true-peak limiter."
    VERBATIM)
