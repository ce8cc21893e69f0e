/*
 * Draws a modelled diode-ladder magnitude curve for "a_cutoff" and "a_reso" and turns mouse drags
 * into changes of both. Two parameter attachments copy each plain value into cutoff and resonance
 * and repaint. paint() strokes the curve that responsePath() samples from responseDb() along a
 * log-frequency axis, which xOf() maps forward. showEnvelope() is called from outside with the
 * voice's momentary cutoff and, through ChangedArea, repaints only where that thin second curve
 * moved. mouseDown() opens the pair of gestures that mouseDrag() fills, and mouseUp() or the
 * destructor closes it.
 */
#include "ui/AcidDisplay.h"

#include "processor/PluginProcessor.h"
#include "ui/ChangedArea.h"
#include "ui/Look.h"

#include <complex>

namespace qvp::ui
{
namespace
{
constexpr double lowestHz = 30.0;
// lnAxisRatio must stay the natural log of axisRatio, because xOf() divides by it while
// responsePath() and showEnvelope() raise axisRatio itself.
constexpr double axisRatio = 533.3333333333334; // 16 kHz / 30 Hz
constexpr double lnAxisRatio = 6.279146619559763;
constexpr double minCutoff = 40.0;
constexpr double maxCutoff = 8000.0;
constexpr float resonancePixels = 110.0f; // upward drag for the full resonance range
constexpr float curveStep = 1.5f;         // between the curves' points
constexpr float envelopeWidth = 1.2f;
// How far a moved point of the thin line can change pixels beyond the
// segments' box: its mitered joints reach up to three widths past a point,
// beside its half width, and a unit to spare for the rasteriser's rounding
// (a repaint takes in every device pixel its area touches).
constexpr float envelopeReach = 3.5f * envelopeWidth + 1.0f;

juce::RangedAudioParameter& parameter(Processor& processor, const char* id)
{
    // The jassert checks only in debug builds, so an unknown ID must never reach this lookup.
    auto* p = processor.apvts.getParameter(id);
    jassert(p != nullptr);
    return *p;
}
} // namespace

AcidDisplay::AcidDisplay(Processor& p, HelpTarget& target)
    : processor(p), help(target), cutoffAttachment(parameter(p, "a_cutoff"),
                                                   [this](float v)
                                                   {
                                                       cutoff = v;
                                                       repaint();
                                                   }),
      resonanceAttachment(parameter(p, "a_reso"),
                          [this](float v)
                          {
                              resonance = v;
                              repaint();
                          })
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // Each initial update runs its callback once with the parameter's current value, so cutoff and
    // resonance hold real values before the first paint.
    cutoffAttachment.sendInitialUpdate();
    resonanceAttachment.sendInitialUpdate();
}

AcidDisplay::~AcidDisplay()
{
    // The host must never keep a gesture that began without its end.
    if (dragging)
    {
        dragging = false;
        cutoffAttachment.endGesture();
        resonanceAttachment.endGesture();
    }
}

double AcidDisplay::responseDb(double f, double fc, double r)
{
    using C = std::complex<double>;
    const C j(0.0, 1.0);
    const C s = j * f / (fc * 1.41421356);
    const C hp = j * f / (130.0 + j * f);
    // k grows with resonance along a bent curve: r = 0 gives 0, r = 0.5 gives 0.75, r = 1 gives 1.
    const double k = 1.0 - (1.0 - r) * (1.0 - r);
    const double numerator = -0.81 * k * k + 4.17 * k + 0.6;
    const C s2 = s * s;
    const C denominator = 8.0 * s2 * s2 + 32.0 * s2 * s + 40.0 * s2 + 16.0 * s + 1.0 + 17.204 * k * hp;
    // Adding 1e-9 keeps log10 away from zero when the magnitude vanishes, and the result is then
    // limited to -60..+30 dB.
    const double x = 20.0 * std::log10(std::abs(numerator / denominator) + 1e-9);
    return x < -60.0 ? -60.0 : std::min(x, 30.0);
}

float AcidDisplay::width() const
{
    const auto w = (float)getWidth();
    // Widths below 2 px count as 1, so xOf(), responsePath() and mouseDrag() never divide by zero.
    return w < 2.0f ? 1.0f : w;
}

float AcidDisplay::xOf(double f) const
{
    // 30 Hz lands at x = 0 and 16 kHz at the right edge. For example, 1 kHz gives ln(33.3) / 6.28
    // ≈ 0.56 of the width.
    return (float)(width() * std::log(f / lowestHz) / lnAxisRatio);
}

float AcidDisplay::yOf(double v) const
{
    // 26 dB maps to y = 8 and -42 dB to getHeight() - 4. Levels from the clamped range beyond
    // these land outside those rows.
    return (float)(8.0 + (v - 26.0) * (getHeight() - 12.0) / -68.0);
}

juce::Path AcidDisplay::responsePath(float cutoffHz) const
{
    const auto w = width();
    juce::Path path;
    for (float x = 0.0f; x <= w; x += curveStep)
    {
        // This is the inverse of xOf(): samples are evenly spaced in pixels, one every curveStep,
        // so they are spaced logarithmically in frequency.
        const auto f = lowestHz * std::pow(axisRatio, (double)(x / w));
        const juce::Point<float> point(x, yOf(responseDb(f, cutoffHz, resonance)));
        // The first sample starts the sub-path and every later one extends it.
        if (x == 0.0f)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
    }
    return path;
}

bool AcidDisplay::envelopeDrawn() const
{
    // A cutoff at or below 20 Hz, including the initial 0, hides the thin line even while the
    // voice sounds.
    return acidActive && envCutoff > 20.0f;
}

void AcidDisplay::showEnvelope(bool active, float cutoffHz)
{
    const bool wasDrawn = envelopeDrawn();
    const float oldCutoff = envCutoff;
    acidActive = active;
    lastCutoff = cutoffHz;
    envCutoff = cutoffHz;
    const bool drawn = envelopeDrawn();
    // There is nothing to repaint when the line was hidden and stays hidden.
    if (!wasDrawn && !drawn)
        return;
    // The same points responsePath() draws, before and now.
    const auto w = width();
    // A negative fillBottom tells ChangedArea the thin line has no fill, so only bands around
    // moved segments get repainted.
    ChangedArea area(w, envelopeReach, -1.0f);
    float previousX = 0.0f, was[2] = {}, is[2] = {};
    // These are the same x steps as responsePath(), so the old and new heights match the points
    // actually stroked. Both use the current resonance, because a resonance change already
    // repaints the whole display through its attachment.
    for (float x = 0.0f; x <= w; x += curveStep)
    {
        const auto f = lowestHz * std::pow(axisRatio, (double)(x / w));
        was[1] = yOf(responseDb(f, oldCutoff, resonance));
        is[1] = yOf(responseDb(f, cutoffHz, resonance));
        if (x != 0.0f)
            area.add({previousX, x, wasDrawn ? was : nullptr, drawn ? is : nullptr});
        // was[0] and is[0] carry this sample's heights as the left end of the next segment.
        previousX = x;
        was[0] = was[1];
        is[0] = is[1];
    }
    area.repaint(*this);
}

void AcidDisplay::paint(juce::Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();

    g.setColour(juce::Colour(col::panelDeep));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
    g.setColour(juce::Colour(col::border).withAlpha((juce::uint8)0xCC));
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 8.0f, 1.0f);

    juce::Graphics::ScopedSaveState saved(g);
    // The 1 px inset keeps grid lines and curves off the border just drawn, and the saved state
    // restores the clip on return.
    g.reduceClipRegion(1, 1, getWidth() - 2, getHeight() - 2);
    g.setFont(font(9.0f, Weight::medium, 0.0f));

    const struct
    {
        double hz;
        const char* label;
    } grid[] = {{100.0, "100"}, {1000.0, "1k"}, {10000.0, "10k"}};
    for (const auto& line : grid)
    {
        const auto x = xOf(line.hz);
        // A grid line is drawn only with more than 2 px of height, while its label is drawn
        // regardless.
        if (h - 1.0f > 1.0f)
        {
            g.setColour(juce::Colour(col::border));
            // Snapping x to a whole pixel keeps the 1 px line sharp.
            g.fillRect(juce::Rectangle<float>((float)(int)x, 1.0f, 1.0f, h - 2.0f));
        }
        g.setColour(juce::Colour(col::dim));
        g.drawText(line.label, juce::Rectangle<float>(x + 3.0f, h - 14.0f, 30.0f, 12.0f),
                   juce::Justification::centredLeft, false);
    }

    const auto response = responsePath(cutoff);

    // The fill copies the curve and closes it down to the bottom corners.
    auto fill = response;
    fill.lineTo(w, h);
    fill.lineTo(0.0f, h);
    fill.closeSubPath();
    const juce::Colour acid(col::acid);
    g.setGradientFill(juce::ColourGradient(acid.withAlpha((juce::uint8)0x33), 0.0f, 0.0f,
                                           acid.withAlpha((juce::uint8)0x05), 0.0f, h, false));
    g.fillPath(fill);

    // The thin line goes after the fill and before the main stroke, so the set-cutoff curve stays
    // on top.
    if (envelopeDrawn())
    {
        g.setColour(acid.withAlpha((juce::uint8)0x73));
        g.strokePath(responsePath(envCutoff),
                     juce::PathStrokeType(envelopeWidth, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setColour(acid);
    g.strokePath(response,
                 juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    // The marker sits on the curve at the cutoff frequency itself.
    const juce::Point<float> marker(xOf(cutoff), yOf(responseDb(cutoff, cutoff, resonance)));
    const auto dot = juce::Rectangle<float>(9.0f, 9.0f).withCentre(marker);
    g.setColour(juce::Colour(col::panelDeep));
    g.fillEllipse(dot);
    g.setColour(acid);
    g.drawEllipse(dot, 1.6f);

    drawCaption(g, "DIODE LADDER", {9.0f, 5.0f, w - 18.0f, 14.0f}, juce::Colour(col::label), 9.0f,
                juce::Justification::centredLeft, 0.12f);
}

void AcidDisplay::mouseEnter(const juce::MouseEvent&)
{
    help.showHelp("Filter  -  Drag sideways for cutoff, up and down for resonance. The thin line follows "
                  "envelope and accent.");
}

void AcidDisplay::mouseExit(const juce::MouseEvent&)
{
    help.showHelp({});
}

void AcidDisplay::mouseDown(const juce::MouseEvent& e)
{
    // Every press resets the anchor and the start values that mouseDrag() measures from.
    dragStart = e.position;
    startCutoff = cutoff;
    startResonance = resonance;
    // A second button only re-anchors the running drag.
    if (!dragging)
    {
        dragging = true;
        cutoffAttachment.beginGesture();
        resonanceAttachment.beginGesture();
    }
}

void AcidDisplay::mouseDrag(const juce::MouseEvent& e)
{
    // Drags without running gestures are ignored, so no value is set outside a begin/end pair.
    if (!dragging)
        return;
    const auto dx = e.position.x - dragStart.x;
    const auto dy = e.position.y - dragStart.y;
    // The horizontal factor spans the frequency axis, so the marker stays under the pointer.
    const auto newCutoff =
        std::clamp((double)startCutoff * std::pow(axisRatio, (double)(dx / width())), minCutoff, maxCutoff);
    // Upward movement is a negative dy, so 110 px up adds 1. For example, dy = -55 from 0.2 gives
    // 0.7, and the result stays within 0..1.
    const auto newResonance = std::clamp(startResonance + dy / -resonancePixels, 0.0f, 1.0f);
    cutoffAttachment.setValueAsPartOfGesture((float)newCutoff);
    resonanceAttachment.setValueAsPartOfGesture(newResonance);
}

void AcidDisplay::mouseUp(const juce::MouseEvent&)
{
    if (!dragging)
        return;
    // Clearing dragging first keeps the destructor from ending the same gestures a second time.
    dragging = false;
    cutoffAttachment.endGesture();
    resonanceAttachment.endGesture();
}

} // namespace qvp::ui
