#pragma once

#include "ui/AcidDisplay.h"
#include "ui/Dialog.h"
#include "ui/Keyboard.h"
#include "ui/Look.h"
#include "ui/LowEndView.h"
#include "ui/Meter.h"
#include "ui/PresetBox.h"
#include "ui/PresetFolderReveal.h"
#include "ui/Widgets.h"
#include "ui/Wheel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <utility>

namespace qvp
{
class Processor;
}

namespace qvp::ui
{

// The editor's one content component: always 1400 x 970 in its own
// coordinates, owner and help target of every widget, painter of everything
// that is not a widget, and holder of the editor's only timer.
class Content : public juce::Component, public HelpTarget, private juce::Timer
{
  public:
    static constexpr int width = 1400;
    static constexpr int height = 970;
    static constexpr int refreshMs = 33;
    static constexpr float dimmedAlpha = 0.4f;

    explicit Content(Processor& processor);
    ~Content() override;

    void paint(juce::Graphics& g) override;
    void lookAndFeelChanged() override;
    void showHelp(const juce::String& text) override;

    // The one poll of the processor (meters, lamps, dimming, preset display,
    // history, status line); also run right after header actions.
    void refreshNow();
    // The status line's text for a sample rate, oversampling factor, latency
    // in samples and tempo in tenths of a BPM; with no audio device (a
    // Standalone app whose device is not playing) "No audio device" stands
    // for the rate and latency.
    static juce::String buildStatusText(double sampleRate, int32_t osFactor, int32_t latency, int32_t tempoTenths,
                                        bool noAudioDevice = false);

    // Control factories: create, bind, place, own and register for dimming;
    // each control's component ID is its parameter ID.
    Knob* knob(const char* id, const juce::String& caption, juce::Colour accent, int x, int y, int w, int h,
               Knob::Size size, const juce::String& helpText);
    Choice* choice(const char* id, juce::Colour accent, int x, int y, int w, int h, const juce::String& helpText);
    Toggle* toggle(const char* id, const juce::String& caption, juce::Colour accent, int x, int y, int w, int h,
                   const juce::String& helpText);
    void registerPart(juce::Component* component, const juce::String& id);

    // Header: the nine buttons and the preset field.
    void buildHeader();

    // Header actions. Each menu is built and its result handled apart from
    // the asynchronous showing, so both can be driven on their own.
    void previousPreset();
    void nextPreset();
    juce::PopupMenu createMainMenu();
    void showMainMenu();
    void handleMainMenuResult(int result);
    juce::PopupMenu createPresetMenu();
    void showPresetMenu();
    void handlePresetMenuResult(int result);
    void askForPresetName(const juce::String& proposedName);
    void savePreset(const juce::String& name, bool overwrite);
    void dismissDialog();

    // Shows the user preset folder in the system's file browser; tests put
    // their own action here so that no process is started.
    std::function<void(const juce::File&)> revealFolder = revealPresetFolder;

    struct Panel
    {
        juce::Rectangle<float> area;
        juce::String title;
        juce::Colour colour;
        const char* onParamId = nullptr;
    };
    using Section = Panel;

    Processor& processor;
    juce::Array<Panel> panels;
    juce::Array<Section> sections;
    juce::OwnedArray<juce::Component> ownedControls;
    juce::Array<PartMeter*> partMeters;
    juce::Array<std::pair<juce::Component*, int>> partControls;
    Knob* delayTimeKnob = nullptr;
    Knob* lfoRateKnob = nullptr;
    std::unique_ptr<PlainButton> prevButton, nextButton, saveButton, menuButton, aButton, bButton, copyButton,
        undoButton, redoButton;
    std::unique_ptr<PresetBox> presetBox;
    AcidDisplay acidDisplay;
    LowEndView lowEndView;
    Meter outputMeter;
    juce::MidiKeyboardState keyboardState;
    Keyboard keyboard;
    Wheel pitchWheel;
    Wheel modWheel;
    std::unique_ptr<Dialog> dialog;
    juce::String helpText;
    juce::String shownPresetName;
    juce::String shownPresetCategory;
    juce::String statusText;
    bool shownPresetDirty = false;
    bool accentLit = false;
    bool slideLit = false;
    int32_t partMask = -1;
    int32_t dimMask = -1;
    std::array<std::atomic<float>*, 5> switchValues{}; // a_on, b_on, s_on, d_sync, b_lfo_sync
    double shownSampleRate = 0.0;
    int32_t shownOsFactor = -1;
    int32_t shownLatency = -1;
    int32_t shownTempoTenths = -1;
    int32_t shownNoAudioDevice = -1; // 0 or 1 once shown

    // Off, the editor paints everything straight: the static picture without
    // its image, and the window's fill under the content too (tests compare
    // the two).
    bool paintingShortcuts = true;

  private:
    // The picture that changes only with the scale, the part switches and
    // the look: background, logo, header rule, panels, sections, playing hint
    // and keyboard area, kept in device pixels for the transform it was
    // painted at (its scale and the fraction of a pixel of its origin).
    struct StaticPicture
    {
        juce::Image image;
        float scaleX = 0.0f, scaleY = 0.0f, offsetX = 0.0f, offsetY = 0.0f;
        int32_t switches = -1;
    };
    StaticPicture staticPicture;

    void paintStaticPicture(juce::Graphics& g) const;
    void paintLiveParts(juce::Graphics& g) const;
    bool drawStaticPictureFromImage(juce::Graphics& g);

    void timerCallback() override;
    void installDialog(std::unique_ptr<Dialog> newDialog);
    void showMessage(const juce::String& title, const juce::String& message, const juce::String& okText,
                     Dialog::OkAction onOk);
    void buildControls();
    bool switchIsOn(const char* id) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Content)
};

} // namespace qvp::ui
