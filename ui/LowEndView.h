#pragma once

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qvp
{
class Processor;
}

namespace qvp::ui
{
class HelpTarget;

// Where the three voices sit between 20 Hz and 2 kHz: one smoothed spectrum
// per voice from its scope ring. The analysis runs in the editor's refresh
// on buffers made here; a voice that is silent and already faded costs only
// the copy of its samples.
class LowEndView final : public juce::Component
{
  public:
    struct Band
    {
        int32_t lo = 0;    // first FFT bin
        int32_t hi = -1;   // last FFT bin, -1 for a band narrower than one bin
        float frac = 0.0f; // lower edge between bin lo and lo + 1
    };

    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBands = 120;
    static constexpr int numParts = 3;
    static constexpr float floorDb = -90.0f;
    static constexpr float visibleDb = -80.0f; // analysed while any band is above
    static constexpr float drawnDb = -70.0f;   // drawn while any band is above
    static constexpr float silentPeak = 0.00001f;
    static constexpr double decimateAbove = 80000.0;

    LowEndView(Processor& processor, HelpTarget& help);

    // One refresh: analyses the voices that sound or still fade and repaints
    // where the drawn curves moved. Returns whether the view is live:
    // something showed at this refresh or the last.
    bool analyse();

    // Whether a voice's curve is drawn, and the height at which a level is.
    static bool isDrawn(const std::array<float, numBands>& part);
    float yOf(float levelDb) const;
    // The x of the curve's points: the left edge, the middle of each band,
    // the right edge.
    float pointX(int point) const;
    static constexpr int numPoints = numBands + 2;

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;

    Processor& processor;
    HelpTarget& help;
    juce::dsp::FFT fft{fftOrder};
    std::vector<float> window;    // periodic Hann
    std::vector<float> fftBuffer; // transform input and output
    std::vector<float> samples;   // latest ring samples of the voice being analysed
    std::array<std::array<float, numBands>, numParts> levels; // dB, Acid, Bass, Sub
    std::array<Band, numBands> bands{};
    std::array<bool, numParts> partVisible{};
    double analysisRate = 0.0;
    bool anyVisible = false;
    int32_t transformsRun = 0; // count of FFTs, for diagnostics

  private:
    void buildBands(double rate);
    void analysePart(int part, uint32_t count, bool decimate);
    void repaintChanges(const std::array<std::array<float, numBands>, numParts>& before);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LowEndView)
};

} // namespace qvp::ui
