# Debian's JUCE package config accepts only its exact version.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

# The JUCE modules, compiled once into one static library that the plug-in,
# the tests, the benchmarks and the tools all link.
add_library(qvp_juce STATIC)
if(QVP_LEAN_JUCE)
    set(QVP_JUCE_MODULES juce::juce_audio_processors juce::juce_gui_extra)
    if(NOT QVP_FUZZ)
        list(APPEND QVP_JUCE_MODULES juce::juce_dsp) # the editor's spectrum view
    endif()
    set(QVP_JUCE_HOSTING)
else()
    set(QVP_JUCE_MODULES
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_gui_extra
        juce::juce_dsp)
    set(QVP_JUCE_HOSTING JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
endif()
target_link_libraries(qvp_juce
    PRIVATE
        ${QVP_JUCE_MODULES}
    PUBLIC
        juce::juce_recommended_config_flags)
set(QVP_JUCE_DEFINITIONS
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    # The Standalone speaks JACK (and PipeWire's JACK) besides ALSA; the
    # framework loads libjack at run time, so the app still starts without it.
    JUCE_JACK=1
    # Hosting of VST3 and LV2 for the host-level tests. The VST3 wrapper sees
    # this too and then uses only the SDK headers, so the SDK is compiled once.
    ${QVP_JUCE_HOSTING})
target_compile_definitions(qvp_juce PUBLIC ${QVP_JUCE_DEFINITIONS})
# The name the Standalone shows in a JACK patchbay (the framework's own
# default is "JUCEJack"); only the audio-devices module reads it.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
    TARGET_DIRECTORY qvp_juce
    PROPERTIES COMPILE_DEFINITIONS "JUCE_JACK_CLIENT_NAME=\"Quorvel Pro\"")
# Debian's juce_graphics decodes images with the system libraries.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(qvp_juce PUBLIC PNG::PNG JPEG::JPEG)
# Re-export what the modules need from their users: include paths and the
# module availability flags, without compiling the module sources again.
target_include_directories(qvp_juce INTERFACE
    $<TARGET_PROPERTY:qvp_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(qvp_juce INTERFACE
    $<TARGET_PROPERTY:qvp_juce,COMPILE_DEFINITIONS>)
