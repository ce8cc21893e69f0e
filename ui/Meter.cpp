/*
 * Turns the processor's published output peaks and gain figures into the header meter's picture,
 * once per refresh tick. refresh swaps each channel's peak for zero, converts it to dB and runs
 * channelStep to move that channel's level and hold; limiter and glue values merge into one
 * gain-reduction figure. Only a visible change asks for a repaint, and then only below the
 * caption. paint stacks caption, left bar, right bar and a thin gain-reduction strip, each taking
 * height from what is left.
 */
#include "ui/Meter.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace qvp::ui
{

float meterDb(float peak)
{
    // A zero or negative peak gives the floor; a peak of 0.5 gives about -6.02 dB, and 0.0001
    // gives -80 dB, clamped to -60.
    return peak > 0.0f ? std::max(20.0f * std::log10(peak), meterFloorDb) : meterFloorDb;
}

float meterBarLength(float levelDb, float length)
{
    // Levels above 0 dB fill the whole length and levels below the floor fill nothing; -30 dB on a
    // length of 100 gives 100 * (-30 + 60) / 60 = 50.
    return levelDb >= meterFloorDb ? length * (std::min(levelDb, 0.0f) - meterFloorDb) / -meterFloorDb : 0.0f;
}

namespace
{
// The hold mark is drawn only above this level.
constexpr float holdShownAboveDb = -59.0f;

// Whether moving the hold from one level to another changes the picture.
bool holdMoveShows(float from, float to)
{
    // A hold that stays at or below -59 dB is never drawn, so moving it there needs no repaint.
    return from != to && (from > holdShownAboveDb || to > holdShownAboveDb);
}

// Level and hold of one channel for one tick; true when what they draw
// moved. A hold re-armed at the level it already has draws nothing new.
bool channelStep(float peakDb, float& level, float& hold, int& ticks)
{
    bool changed = false;
    // The level jumps straight up to a louder peak and otherwise falls 1.6 dB per tick down to the
    // floor; a level of -10 with a peak of -20 becomes -11.6.
    const float newLevel = level < peakDb ? peakDb : std::max(level - Meter::levelFallDb, meterFloorDb);
    if (newLevel != level)
    {
        level = newLevel;
        changed = true;
    }
    const float oldHold = hold;
    // A peak at or above the hold re-arms it for 40 ticks; once they run out, the hold falls 0.8
    // dB per tick until it reaches the floor.
    if (peakDb >= hold)
    {
        hold = peakDb;
        ticks = Meter::holdTicks;
    }
    else if (ticks > 0)
    {
        --ticks;
    }
    else if (hold > meterFloorDb)
    {
        hold = std::max(hold - Meter::holdFallDb, meterFloorDb);
    }
    return holdMoveShows(oldHold, hold) || changed;
}
} // namespace

Meter::Meter(Processor& owner) : processor(owner)
{
    setInterceptsMouseClicks(false, false);
}

bool Meter::refresh()
{
    auto& meters = processor.meters;
    // exchange reads and clears in one step, so each tick sees only the peaks written since the
    // last one and none is lost between read and reset.
    bool changed = channelStep(meterDb(meters.peakL.exchange(0.0f, std::memory_order_relaxed)), levelL, holdL,
                               holdTicksL);
    // changed stays on the right of the ||, so the right channel's ballistics run every tick;
    // written first, it would skip them once the left channel changed.
    changed = channelStep(meterDb(meters.peakR.exchange(0.0f, std::memory_order_relaxed)), levelR, holdR,
                          holdTicksR) ||
              changed;

    const float g = meters.limiterGainDb.load(std::memory_order_relaxed) -
                    meters.glueReductionDb.load(std::memory_order_relaxed);
    // The 0.05 dB dead band keeps tiny gain movements from repainting on every tick.
    if (std::abs(g - gainReduction) > 0.05f)
    {
        gainReduction = g;
        changed = true;
    }
    // The caption above the bars never changes.
    if (changed)
        repaint(getLocalBounds().withTrimmedTop(captionHeight));
    return changed;
}

void Meter::paint(juce::Graphics& g)
{
    const float W = (float)getWidth();
    float left = (float)getHeight();
    float y = 0.0f;
    // take hands out the next strip of height; once the height runs out it returns empty rows,
    // which the bars and the gain-reduction strip skip.
    auto take = [&](float want)
    {
        const float h = std::min(want, std::max(left, 0.0f));
        const float top = y;
        y += h;
        left -= h;
        return std::make_pair(top, h);
    };

    const auto caption = take((float)captionHeight);
    drawCaption(g, "MASTER", {0.0f, caption.first, W, caption.second}, col::label, 9.0f,
                juce::Justification::centredLeft, 0.12f);
    take(3.0f);

    auto bar = [&](float level, float hold)
    {
        const auto row = take(6.0f);
        if (row.second <= 0.0f)
            return;
        g.setColour(col::panelDeep);
        g.fillRoundedRectangle(0.0f, row.first, W, row.second, 2.0f);
        const float filled = meterBarLength(level, W);
        if (filled > 0.5f)
        {
            // The gradient spans the full width, so the colour at any point stands for that level
            // rather than for how far the bar is filled.
            juce::ColourGradient gradient(col::master, 0.0f, 0.0f, col::warn, W, 0.0f, false);
            gradient.addColour(0.78, col::master);
            gradient.addColour(0.92, juce::Colour(0xFFF5C542u));
            g.setGradientFill(gradient);
            g.fillRoundedRectangle(0.0f, row.first, filled, row.second, 2.0f);
        }
        if (hold > holdShownAboveDb)
        {
            g.setColour(col::text.withAlpha(0.8f));
            g.fillRect(meterBarLength(hold, W) - 1.0f, row.first, 1.5f, row.second);
        }
    };

    bar(levelL, holdL);
    take(2.5f);
    bar(levelR, holdR);
    take(2.5f);

    const auto grRow = take(3.0f);
    if (grRow.second <= 0.0f)
        return;
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(0.0f, grRow.first, W, grRow.second, 1.5f);
    // The strip fills from the right and is full at -12 dB; a value of -3 dB fills a quarter of
    // it.
    const float f = std::max(0.0f, std::min(gainReduction / -12.0f, 1.0f));
    if (f * W > 0.5f)
    {
        g.setColour(col::bass);
        g.fillRoundedRectangle(W - f * W, grRow.first, f * W, grRow.second, 1.5f);
    }
}

} // namespace qvp::ui
