#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace qvp
{
class Processor;
}

namespace qvp::ui
{
class HelpTarget;

// The Acid voice's diode-ladder response for the current cutoff and
// resonance, with a thin line at the cutoff the voice uses right now.
// Dragging sets cutoff (sideways) and resonance (up and down), each as one
// change gesture for the whole drag.
class AcidDisplay final : public juce::Component
{
  public:
    AcidDisplay(Processor& processor, HelpTarget& help);
    ~AcidDisplay() override;

    // Closed-form magnitude of the ladder model in dB, limited to -60..+30.
    static double responseDb(double frequency, double cutoff, double resonance);

    // The refresh: whether the voice sounds and the cutoff it uses right
    // now; repaints where the thin line moved.
    void showEnvelope(bool active, float cutoffHz);

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    Processor& processor;
    HelpTarget& help;
    juce::ParameterAttachment cutoffAttachment;
    juce::ParameterAttachment resonanceAttachment;
    float cutoff = 0.0f;      // Hz, plain value of "a_cutoff"
    float resonance = 0.0f;   // 0..1, plain value of "a_reso"
    float envCutoff = 0.0f;   // the voice's momentary cutoff, set by the refresh
    float lastCutoff = -1.0f; // published cutoff at the last repaint the refresh caused
    bool acidActive = false;  // the Acid voice sounded at the last refresh
    bool dragging = false;    // a drag and its two gestures are running
    juce::Point<float> dragStart;
    float startCutoff = 0.0f;
    float startResonance = 0.0f;

  private:
    float width() const;
    float xOf(double frequency) const;
    float yOf(double levelDb) const;
    juce::Path responsePath(float cutoffHz) const;
    bool envelopeDrawn() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AcidDisplay)
};

} // namespace qvp::ui
