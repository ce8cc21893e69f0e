#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvp
{
class Processor;
}

namespace qvp::ui
{
class HelpTarget;

// A vertical strip played like a wheel: the pitch wheel springs back to its
// centre on release, the modulation wheel stays where it is left. Values go
// to the processor's pending wheel values, which the next block takes.
class Wheel final : public juce::Component
{
  public:
    Wheel(Processor& processor, HelpTarget& help, bool isPitch);
    ~Wheel() override;

    static constexpr int32_t pitchCentre = 8192;

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    Processor& processor;
    HelpTarget& help;
    bool isPitch;
    float value; // 0..1, 1 at the top

  private:
    void follow(float y);
    void send();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Wheel)
};

} // namespace qvp::ui
