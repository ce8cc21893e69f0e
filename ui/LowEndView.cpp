/*
 * Draws a live spectrum of three parts between 20 Hz and 2 kHz, one filled curve each, over a
 * log-frequency grid. analyse() is the refresh step. It reads each part's sample ring from the
 * processor, windows it and runs an FFT only when the part is sounding. It then reduces the bins
 * to log-spaced bands and smooths each band level in dB, with a proportional attack and a
 * fixed-step release. Only the screen area swept by the curves' moving segments is repainted. The
 * band table is rebuilt whenever the analysis rate changes. That rate is halved above a threshold
 * by averaging sample pairs before the transform.
 */
#include "ui/LowEndView.h"

#include "processor/PluginProcessor.h"
#include "ui/ChangedArea.h"
#include "ui/Look.h"

#include <algorithm>
#include <cmath>

namespace qvp::ui
{
namespace
{
constexpr int ringSize = (int)PartScope::size;
constexpr int lastLowBin = LowEndView::fftSize / 2 - 2; // 4094
constexpr int lastBin = LowEndView::fftSize / 2 - 1;    // 4095
constexpr float attack = 0.6f;                          // share of the rise taken per refresh
constexpr float releaseDb = 2.2f;                       // fall per refresh
constexpr float strokeWidth = 1.4f;
constexpr float curveTop = 36.0f; // the height of 0 dB
// How far a moved point can change pixels beyond the segments' box: the
// stroke's half width (its rounded joints stay within it) and a unit to
// spare for the rasteriser's rounding. A repaint takes in every device pixel
// its area touches, so the edge smoothing of those pixels comes with it.
constexpr float changeReach = 0.5f * strokeWidth + 1.0f;
} // namespace

// The fftBuffer is twice the transform size because JUCE's frequency-only transform works in place
// over 2N floats.
LowEndView::LowEndView(Processor& p, HelpTarget& target)
    : processor(p), help(target), window((size_t)fftSize), fftBuffer((size_t)fftSize * 2),
      samples((size_t)ringSize)
{
    // This is a periodic Hann window, which is where the 0.5 coherent gain assumed by the 4 / N
    // scaling comes from.
    for (int k = 0; k < fftSize; ++k)
        window[(size_t)k] =
            0.5f - 0.5f * std::cos(juce::MathConstants<float>::twoPi * (float)k / (float)fftSize);
    // Levels start at the floor, so no curve is drawn until a part sounds.
    for (auto& part : levels)
        part.fill(floorDb);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void LowEndView::buildBands(double rate)
{
    for (int i = 0; i < numBands; ++i)
    {
        // Band edges are spaced logarithmically over 20 Hz × 100^t for t from 0 to 1, which spans
        // 20 Hz to 2 kHz.
        const auto fl = 20.0 * std::pow(100.0, i / (double)numBands);
        const auto fh = 20.0 * std::pow(100.0, (i + 1) / (double)numBands);
        const auto a = fl * fftSize / rate;
        const auto b = fh * fftSize / rate;
        auto& band = bands[(size_t)i];
        // lo is capped at 4094 so lo + 1 stays a valid bin for the interpolation. For example, 20
        // Hz at 48 kHz gives a = 20·8192/48000 ≈ 3.41, so lo = 3 and frac ≈ 0.41.
        band.lo = (int32_t)std::clamp(std::trunc(a), 0.0, (double)lastLowBin);
        band.frac = (float)std::clamp(a - band.lo, 0.0, 1.0);
        // A band narrower than one bin gets hi = -1, which tells analysePart to interpolate
        // between lo and lo + 1. Wider bands take the maximum bin from lo through hi.
        band.hi = b - a < 1.0 ? -1 : std::max(band.lo, (int32_t)std::min(std::trunc(b), (double)lastBin));
    }
}

bool LowEndView::analyse()
{
    const auto rate = processor.sampleRate.load(std::memory_order_relaxed);
    const bool decimate = rate > decimateAbove;
    const auto wantedRate = decimate ? rate / 2.0 : rate;
    // The band table depends on the rate, so it is only rebuilt when the effective analysis rate
    // changes.
    if (wantedRate != analysisRate)
    {
        analysisRate = wantedRate;
        buildBands(analysisRate);
    }

    const auto count = (uint32_t)(decimate ? ringSize : fftSize);
    // A copy of the levels before the update lets repaintChanges compare the old curves with the
    // new ones.
    const auto before = levels;
    for (int p = 0; p < numParts; ++p)
        analysePart(p, count, decimate);

    bool nowVisible = false;
    for (const auto v : partVisible)
        nowVisible = nowVisible || v;
    // The view stays live for one more refresh after every curve drops below the visibility level,
    // so the last frame that clears the curves still gets repainted.
    const bool live = nowVisible || anyVisible;
    if (live)
        repaintChanges(before);
    anyVisible = nowVisible;
    return live;
}

bool LowEndView::isDrawn(const std::array<float, numBands>& part)
{
    return std::any_of(part.begin(), part.end(), [](float v) { return v > drawnDb; });
}

float LowEndView::yOf(float v) const
{
    const auto h = (float)getHeight();
    // This maps 0 dB to curveTop and -72 dB to the bottom edge, clamping outside that range. With
    // h = 136, -36 dB lands at 36 + 36·100/72 = 86.
    return curveTop + std::max(std::min(v, 0.0f), -72.0f) * (h - curveTop) / -72.0f;
}

// Point 0 is the left edge, points 1 to numBands are the band centres, and numBands + 1 is the
// right edge. This matches how paint builds its path.
float LowEndView::pointX(int point) const
{
    const auto w = (float)getWidth();
    if (point <= 0)
        return 0.0f;
    if (point > numBands)
        return w;
    return ((float)(point - 1) + 0.5f) * w / (float)numBands;
}

void LowEndView::repaintChanges(const std::array<std::array<float, numBands>, numParts>& before)
{
    ChangedArea area((float)getWidth(), changeReach, (float)getHeight());
    for (int p = 0; p < numParts; ++p)
    {
        const auto& old = before[(size_t)p];
        const auto& now = levels[(size_t)p];
        const bool wasDrawn = isDrawn(old);
        const bool drawn = isDrawn(now);
        if (!wasDrawn && !drawn)
            continue;
        const auto heightAt = [this](const std::array<float, numBands>& part, int point)
        { return yOf(part[(size_t)std::clamp(point - 1, 0, numBands - 1)]); };
        for (int k = 0; k + 1 < numPoints; ++k)
        {
            const float was[2] = {heightAt(old, k), heightAt(old, k + 1)};
            const float is[2] = {heightAt(now, k), heightAt(now, k + 1)};
            // A curve that was not drawn before, or is not drawn now, contributes no heights for
            // that side, because paint skips such a curve.
            area.add({pointX(k), pointX(k + 1), wasDrawn ? was : nullptr, drawn ? is : nullptr});
        }
    }
    area.repaint(*this);
}

void LowEndView::analysePart(int p, uint32_t count, bool decimate)
{
    // Positions are taken on the unsigned count, so a ring that is still
    // filling reads its untouched (zero) slots, never outside the ring.
    auto& scope = processor.scopes[(size_t)p];
    const uint64_t written = scope.writeCount.load(std::memory_order_acquire);
    float peak = 0.0f;
    for (uint32_t k = 0; k < count; ++k)
    {
        const auto v =
            scope.ring[(size_t)((written - count + k) & PartScope::mask)].load(std::memory_order_relaxed);
        samples[k] = v;
        peak = std::max(peak, std::abs(v));
    }

    // A part that is silent and was not visible on the last refresh is left unchanged and costs no
    // transform.
    const bool sounding = peak >= silentPeak;
    if (!sounding && !partVisible[(size_t)p])
        return;

    if (sounding)
    {
        for (int k = 0; k < fftSize; ++k)
        {
            // When decimating, each output sample is the mean of a sample pair, which halves the
            // rate to match the halved analysisRate used by the bands.
            const auto x = decimate ? 0.5f * (samples[(size_t)(2 * k)] + samples[(size_t)(2 * k + 1)])
                                    : samples[(size_t)k];
            fftBuffer[(size_t)k] = x * window[(size_t)k];
        }
        std::fill(fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform(fftBuffer.data(), true);
        ++transformsRun;
    }

    auto& part = levels[(size_t)p];
    bool visible = false;
    for (int i = 0; i < numBands; ++i)
    {
        auto target = floorDb;
        if (sounding)
        {
            const auto& band = bands[(size_t)i];
            float m = 0.0f;
            if (band.hi < 0)
                m = (1.0f - band.frac) * fftBuffer[(size_t)band.lo] +
                    band.frac * fftBuffer[(size_t)band.lo + 1];
            else
                for (int k = band.lo; k <= band.hi; ++k)
                    m = std::max(m, fftBuffer[(size_t)k]);
            // 4 / N reads a full-scale sine as 0 dB through the Hann window's coherent gain of 0.5.
            const auto amplitude = m * 4.0f / (float)fftSize;
            if (amplitude > 0.0f)
                target = std::max(20.0f * std::log10(amplitude), floorDb);
        }
        auto& v = part[(size_t)i];
        // The rise takes 60% of the gap per refresh, while the fall steps down 2.2 dB and never
        // below the target. For example, -60 rising toward -20 becomes -36, and -20 falling toward
        // -60 becomes -22.2.
        v = target > v ? v + (target - v) * attack : std::max(v - releaseDb, target);
        visible = visible || v > visibleDb;
    }
    partVisible[(size_t)p] = visible;
}

void LowEndView::paint(juce::Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();

    g.setColour(juce::Colour(col::panelDeep));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
    g.setColour(juce::Colour(col::border).withAlpha((juce::uint8)0xCC));
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 8.0f, 1.0f);

    juce::Graphics::ScopedSaveState saved(g);
    // Clipping one pixel inside keeps the curves and grid from painting over the rounded border.
    g.reduceClipRegion(1, 1, getWidth() - 2, getHeight() - 2);

    const struct
    {
        double hz;
        const char* label;
    } grid[] = {{50.0, "50"}, {100.0, "100"}, {200.0, "200"}, {500.0, "500"}, {1000.0, "1k"}};
    // The captions sit above the highest a curve reaches; the refresh
    // repaints only where curves moved, mostly below them.
    const bool captions = g.clipRegionIntersects(juce::Rectangle<int>(0, 0, getWidth(), (int)curveTop));
    g.setFont(font(8.5f, Weight::medium, 0.0f));
    for (const auto& line : grid)
    {
        // Frequency is placed on a log axis with 20 Hz at x = 0 and 2 kHz at x = w, so 200 Hz sits
        // at half the width.
        const auto x = (float)(w * std::log(line.hz / 20.0) / std::log(100.0));
        if (h - 1.0f > 34.0f)
        {
            g.setColour(juce::Colour(col::border));
            g.fillRect(juce::Rectangle<float>((float)(int)x, 34.0f, 1.0f, h - 1.0f - 34.0f));
        }
        if (captions)
        {
            g.setColour(juce::Colour(col::label));
            g.drawText(line.label, juce::Rectangle<float>(x - 13.0f, 21.0f, 26.0f, 11.0f),
                       juce::Justification::centred, false);
        }
    }

    const struct
    {
        int part;
        juce::Colour colour;
    } order[] = {{1, juce::Colour(col::bass)}, {0, juce::Colour(col::acid)}, {2, juce::Colour(col::sub)}};
    for (const auto& curve : order)
    {
        const auto& part = levels[(size_t)curve.part];
        if (!isDrawn(part))
            continue;
        juce::Path path;
        path.startNewSubPath(pointX(0), yOf(part[0]));
        for (int i = 0; i < numBands; ++i)
            path.lineTo(pointX(i + 1), yOf(part[(size_t)i]));
        path.lineTo(pointX(numBands + 1), yOf(part[numBands - 1]));

        // The fill closes the stroke path down to the bottom corners, shading the area under the
        // curve.
        auto fill = path;
        fill.lineTo(w, h);
        fill.lineTo(0.0f, h);
        fill.closeSubPath();
        g.setColour(curve.colour.withAlpha((juce::uint8)0x21));
        g.fillPath(fill);
        g.setColour(curve.colour.withAlpha((juce::uint8)0xE6));
        g.strokePath(path,
                     juce::PathStrokeType(strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    if (captions)
        drawCaption(g, "LOW END", {9.0f, 4.0f, w - 18.0f, 14.0f}, juce::Colour(col::label), 9.0f,
                    juce::Justification::centredLeft, 0.12f);
}

void LowEndView::mouseEnter(const juce::MouseEvent&)
{
    help.showHelp("Low End  -  Shows where Acid, Bass and Sub sit between 20 Hz and 2 kHz. Use LOW CUT to "
                  "make room for the Sub.");
}

void LowEndView::mouseExit(const juce::MouseEvent&)
{
    // An empty string clears the help line when the pointer leaves.
    help.showHelp({});
}

} // namespace qvp::ui
