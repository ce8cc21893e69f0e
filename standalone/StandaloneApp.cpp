// The Standalone app: the framework's own window, settings, audio and quit,
// and a command line that answers --help and --version without a window and
// refuses any other argument.
#include "parameters/Presets.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdio>

namespace qvp
{

namespace
{
// Builds the settings-file options once for both the constructor and the help text, so --help
// prints the path of the same file the app reads and writes; on Linux and BSD that file goes under
// ~/.config.
juce::PropertiesFile::Options settingsOptions(const juce::String& name)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#endif
    return options;
}

// The settings and preset paths are worked out each time it is called, so the text shows the
// preset folder as it stands when the command runs.
juce::String helpText(const juce::String& name, const juce::String& version)
{
    return name + " " + version
           + ", a bass synthesizer with Acid, Bass and Sub voices side by side.\n"
             "\n"
             "Usage: quorvel-pro [--help | --version]\n"
             "\n"
             "Without an option it opens its window and plays through JACK or ALSA; choose the\n"
             "device under Options, Audio/MIDI Settings. The window shows \"No audio device\"\n"
             "at the bottom right while none plays.\n"
             "\n"
             "  Settings  "
           + settingsOptions(name).getDefaultFile().getFullPathName()
           + "\n"
             "  Presets   "
           + PresetManager::getUserFolder().getFullPathName()
           + "\n"
             "            (the folder named by QVP_PRESET_DIR when it is set)\n"
             "\n"
             "MIDI reaches it from ALSA MIDI inputs, which the same settings dialog enables;\n"
             "it has no JACK MIDI port. A JACK MIDI source reaches it through a2jmidid, or\n"
             "through PipeWire's MIDI bridge, which shows ALSA MIDI ports in the JACK graph.\n"
             "\n"
             "  --help     this text\n"
             "  --version  the version\n";
}
} // namespace

class StandaloneApp : public juce::JUCEApplication
{
  public:
    // Storage is set before initialise runs, because initialise hands getUserSettings() to the
    // window, which reads its device choice from there.
    StandaloneApp() { appProperties.setStorageParameters(settingsOptions(getApplicationName())); }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    // Every launch runs on its own, and a later launch leaves this one untouched.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        // The command line holds --help (or -h), --version, or nothing. An
        // unknown argument is refused before anything else, --help beside
        // it included, so a mistyped option never opens the window.
        const auto arguments = getCommandLineParameterArray();
        // Every argument is checked before any is answered: "--version -x" prints only the refusal
        // and ends with 2, and the version is never printed.
        for (const auto& argument : arguments)
            if (argument != "--help" && argument != "-h" && argument != "--version")
            {
                std::fputs(("quorvel-pro: unknown option " + argument + " (see --help)\n").toRawUTF8(), stderr);
                setApplicationReturnValue(2);
                quit();
                return;
            }
        // When both options are given, --help is answered and --version is not.
        juce::String answer;
        if (arguments.contains("--help") || arguments.contains("-h"))
            answer = helpText(getApplicationName(), getApplicationVersion());
        else if (arguments.contains("--version"))
            answer = getApplicationName() + " " + getApplicationVersion() + "\n";
        if (answer.isNotEmpty())
        {
            std::fputs(answer.toRawUTF8(), stdout);
            // Flushed before quit() so the text reaches a pipe or file even when the process ends
            // soon after.
            std::fflush(stdout);
            setApplicationReturnValue(0);
            quit();
            return;
        }

        // The framework's window places itself on the primary display and
        // fails without one.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::fputs("quorvel-pro: no display to open the window on (is DISPLAY set?); --help works without one\n", stderr);
            setApplicationReturnValue(1);
            quit();
            return;
        }

        // Passing false leaves appProperties owning the settings, so the window must be gone
        // before they are saved; the empty channel list sets no limit on the layout.
        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String{}, nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>{});
        mainWindow->setVisible(true);
    }

    void shutdown() override
    {
        // The window is destroyed first so its last settings are written, and only then are the
        // properties saved.
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    // The plug-in state is saved before anything closes. When open dialogs had to be cancelled,
    // the quit is tried again 100 ms later through the running instance, so the dialogs finish
    // closing first, and each retry saves the state again.
    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

  private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

} // namespace qvp

// The entry point the framework calls to make the application, which then owns the returned
// object.
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new qvp::StandaloneApp();
}
