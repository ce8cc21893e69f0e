#include "EditorFixture.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <string>
#include <vector>

namespace
{
using namespace qvp::uitest;
using qvp::ui::Content;
using qvp::ui::Knob;

TEST(StatusLine, ReadsRateFactorLatencyAndTempo)
{
    struct Case
    {
        double rate;
        int factor, latency, tempoTenths;
        const char* text;
    };
    const Case cases[] = {
        {44100.0, 4, 101, 1200, "44.1 kHz  x4    Latency 2.3 ms    120.0 BPM    v0.1.2"},
        {48000.0, 2, 0, 1201, "48 kHz  x2    Latency 0.0 ms    120.1 BPM    v0.1.2"},
        {96000.0, 1, 48, 900, "96 kHz  x1    Latency 0.5 ms    90.0 BPM    v0.1.2"},
        {88200.0, 8, 441, 1745, "88.2 kHz  x8    Latency 5.0 ms    174.5 BPM    v0.1.2"},
        // A rate that is no rate shows no latency instead of dividing by it.
        {0.0, 4, 101, 1200, "0 kHz  x4    Latency 0.0 ms    120.0 BPM    v0.1.2"},
        {-48000.0, 4, 101, 1200, "-48 kHz  x4    Latency 0.0 ms    120.0 BPM    v0.1.2"},
    };
    // A host may set a decimal comma with digit groups for the whole process:
    // the line reads the same.
    struct DecimalComma : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\1"; }
    };
    for (const bool comma : {false, true})
    {
        SCOPED_TRACE(comma ? "decimal comma" : "classic");
        const auto previous = comma ? std::locale::global(std::locale(std::locale::classic(), new DecimalComma))
                                    : std::locale();
        for (const auto& c : cases)
            EXPECT_EQ(Content::buildStatusText(c.rate, c.factor, c.latency, c.tempoTenths), c.text);
        EXPECT_TRUE(Content::buildStatusText(std::nan(""), 4, 101, 1200).contains("Latency 0.0 ms"));
        if (comma)
            std::locale::global(previous);
    }
}

TEST_F(EditorTest, StatusLineFollowsTheProcessorAtATenthOfABpm)
{
    processor.sampleRate.store(44100.0);
    processor.osFactorShown.store(4);
    processor.setLatencySamples(101);
    processor.bpm.store(120.0f);
    content().refreshNow();
    EXPECT_EQ(content().statusText, "44.1 kHz  x4    Latency 2.3 ms    120.0 BPM    v0.1.2");
    processor.bpm.store(120.04f);
    content().refreshNow();
    EXPECT_TRUE(content().statusText.contains("120.0 BPM"));
    processor.bpm.store(120.06f);
    content().refreshNow();
    EXPECT_TRUE(content().statusText.contains("120.1 BPM"));
}

// The Standalone app owns its audio device: while none plays (before the
// first preparation and after the device stops) the line says so, and the
// rate and latency come back with a device even when they are the same. In a
// plug-in host an editor opened before the host prepares shows the line.
TEST(StatusLine, SaysWhenTheStandaloneHasNoAudioDevice)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        const char* name;
    };
    for (const Case c : {Case{juce::AudioProcessor::wrapperType_Standalone, "Standalone"},
                         Case{juce::AudioProcessor::wrapperType_VST3, "plug-in"}})
    {
        SCOPED_TRACE(c.name);
        const bool standalone = c.wrapper == juce::AudioProcessor::wrapperType_Standalone;
        juce::AudioProcessor::setTypeOfNextNewPlugin(c.wrapper);
        qvp::Processor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ(processor.wrapperType, c.wrapper);
        std::unique_ptr<qvp::Editor> editor(dynamic_cast<qvp::Editor*>(processor.createEditor()));
        auto& content = editor->content;
        const juce::String unprepared = "48 kHz  x4    Latency 0.0 ms    120.0 BPM    v0.1.2";
        const juce::String playing = "48 kHz  x4    Latency 2.2 ms    120.0 BPM    v0.1.2";

        content.refreshNow();
        EXPECT_EQ(content.statusText, standalone ? "No audio device    120.0 BPM    v0.1.2" : unprepared);
        processor.prepareToPlay(48000.0, 512);
        content.refreshNow();
        EXPECT_EQ(content.statusText, playing);
        processor.releaseResources();
        content.refreshNow();
        EXPECT_EQ(content.statusText, standalone ? "No audio device    120.0 BPM    v0.1.2" : playing);
        processor.prepareToPlay(48000.0, 512);
        content.refreshNow();
        EXPECT_EQ(content.statusText, playing);
    }
}

// Part switches dim their part's controls (not the switch itself) and the
// filter display; synced delay and LFO dim their free-running times.
TEST_F(EditorTest, DimmingFollowsPartSwitchesAndSync)
{
    struct State
    {
        float aOn, bOn, sOn, dSync, lfoSync;
        float acid, acidDisplay, bass, lfoRate, sub, delayTime;
    };
    const float dim = 0.4f;
    const State states[] = {
        {1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1},
        {0, 1, 1, 0, 0, dim, dim, 1, 1, 1, 1},
        {1, 1, 1, 3, 0, 1, 1, 1, 1, 1, dim},
        {1, 1, 1, 0, 2, 1, 1, 1, dim, 1, 1},
        {1, 0, 1, 0, 0, 1, 1, dim, dim, 1, 1},
        {1, 1, 0, 0, 0, 1, 1, 1, 1, dim, 1},
        {0, 0, 0, 1, 1, dim, dim, dim, dim, dim, dim},
        {1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1},
    };
    for (const auto& s : states)
    {
        SCOPED_TRACE(juce::String(s.aOn) + " " + juce::String(s.bOn) + " " + juce::String(s.sOn) + " " +
                     juce::String(s.dSync) + " " + juce::String(s.lfoSync));
        setPlain("a_on", s.aOn);
        setPlain("b_on", s.bOn);
        setPlain("s_on", s.sOn);
        setPlain("d_sync", s.dSync);
        setPlain("b_lfo_sync", s.lfoSync);
        content().refreshNow();
        EXPECT_NEAR(control<Knob>("a_cutoff")->getAlpha(), s.acid, 0.003f);
        EXPECT_NEAR(control<juce::Component>("a_dist_type")->getAlpha(), s.acid, 0.003f);
        EXPECT_NEAR(content().acidDisplay.getAlpha(), s.acidDisplay, 0.003f);
        EXPECT_NEAR(control<Knob>("b_cutoff")->getAlpha(), s.bass, 0.003f);
        EXPECT_NEAR(control<juce::Component>("b_keys")->getAlpha(), s.bass, 0.003f);
        EXPECT_NEAR(control<Knob>("b_lfo_rate")->getAlpha(), s.lfoRate, 0.003f);
        EXPECT_NEAR(control<Knob>("s_level")->getAlpha(), s.sub, 0.003f);
        EXPECT_NEAR(control<Knob>("d_time")->getAlpha(), s.delayTime, 0.003f);
        for (const char* id : {"a_on", "b_on", "s_on", "split", "m_out", "r_size", "quality"})
            EXPECT_FLOAT_EQ(control<juce::Component>(id)->getAlpha(), 1.0f) << id;
        EXPECT_EQ(content().partMask,
                  (s.aOn > 0.5f ? 1 : 0) + (s.bOn > 0.5f ? 2 : 0) + (s.sOn > 0.5f ? 4 : 0));
    }

    // From one synced choice to another the mask stays and no alpha is set.
    setPlain("b_lfo_sync", 1);
    content().refreshNow();
    control<Knob>("b_lfo_rate")->setAlpha(0.7f);
    setPlain("b_lfo_sync", 2);
    content().refreshNow();
    EXPECT_NEAR(control<Knob>("b_lfo_rate")->getAlpha(), 0.7f, 0.003f);
}

TEST_F(EditorTest, LampsPresetDisplayAndHistoryButtons)
{
    auto& meters = processor.meters;
    for (const auto& [accent, slide] : {std::pair{true, false}, {true, true}, {false, true}, {false, false}})
    {
        meters.acidAccentLamp.store(accent);
        meters.acidSlideLamp.store(slide);
        content().refreshNow();
        EXPECT_EQ(content().accentLit, accent);
        EXPECT_EQ(content().slideLit, slide);
    }

    ASSERT_GT(processor.presetManager.getNumPresets(), 3);
    ASSERT_TRUE(processor.presetManager.load(3));
    content().refreshNow();
    EXPECT_EQ(content().shownPresetName, processor.presetManager.getPresets()[3].name);
    EXPECT_EQ(content().shownPresetCategory, processor.presetManager.getPresets()[3].category);
    EXPECT_FALSE(content().shownPresetDirty);
    auto& cutoff = parameter("a_cutoff");
    cutoff.beginChangeGesture();
    cutoff.setValueNotifyingHost(cutoff.getValue() > 0.5f ? 0.1f : 0.9f);
    cutoff.endChangeGesture();
    content().refreshNow();
    EXPECT_TRUE(content().shownPresetDirty);

    // The undo button is enabled exactly while there is a step to undo.
    EXPECT_TRUE(content().undoButton->isEnabled());
    EXPECT_FALSE(content().redoButton->isEnabled());
    processor.undo();
    content().refreshNow();
    EXPECT_TRUE(content().redoButton->isEnabled());
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    processor.setStateInformation(state.getData(), (int)state.getSize());
    content().refreshNow();
    EXPECT_FALSE(content().undoButton->isEnabled());
    EXPECT_FALSE(content().redoButton->isEnabled());

    processor.abSlot.store(1);
    content().refreshNow();
    EXPECT_FALSE(content().aButton->lit);
    EXPECT_TRUE(content().bButton->lit);
}

// Only a sounding Acid voice moves the display's curve, and only for a
// cutoff change of more than half a percent.
TEST_F(EditorTest, FilterDisplayFollowsASoundingVoiceOnly)
{
    auto& meters = processor.meters;
    auto& display = content().acidDisplay;
    struct Step
    {
        int activity;
        float cutoff;
        bool active;
        float shown;
    };
    const Step steps[] = {
        {0, 500.0f, false, -1.0f},   {1, 1000.0f, true, 1000.0f}, {1, 1004.0f, true, 1000.0f},
        {1, 1006.0f, true, 1006.0f}, {5, 990.0f, true, 990.0f},   {4, 3000.0f, false, 3000.0f},
        {0, 200.0f, false, 3000.0f},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.cutoff);
        meters.voiceActivity.store(s.activity);
        meters.acidCutoffHz.store(s.cutoff);
        content().refreshNow();
        EXPECT_EQ(display.acidActive, s.active);
        EXPECT_FLOAT_EQ(display.lastCutoff, s.shown);
    }
}

TEST_F(EditorTest, OutputMeterBallistics)
{
    auto& meters = processor.meters;
    auto& meter = content().outputMeter;
    // One full-scale block, then silence: the level falls 1.6 dB a tick at
    // once, the hold stays 40 ticks and then falls 0.8 dB a tick.
    meters.peakL.store(1.0f);
    meters.peakR.store(0.1f);
    content().refreshNow();
    EXPECT_FLOAT_EQ(meter.levelL, 0.0f);
    EXPECT_FLOAT_EQ(meter.holdL, 0.0f);
    EXPECT_EQ(meter.holdTicksL, 40);
    EXPECT_NEAR(meter.levelR, -20.0f, 1e-4f);
    EXPECT_FLOAT_EQ(meters.peakL.load(), 0.0f); // taken, so no block counts twice

    struct Tick
    {
        int tick;
        float level, hold;
        int holdTicks;
    };
    const Tick ticks[] = {{1, -1.6f, 0.0f, 39},   {10, -16.0f, 0.0f, 30}, {40, -60.0f, 0.0f, 0},
                          {41, -60.0f, -0.8f, 0}, {42, -60.0f, -1.6f, 0}, {115, -60.0f, -60.0f, 0}};
    int done = 0;
    for (const auto& t : ticks)
    {
        for (; done < t.tick; ++done)
            content().refreshNow();
        SCOPED_TRACE(t.tick);
        EXPECT_NEAR(meter.levelL, t.level, 1e-3f);
        EXPECT_NEAR(meter.holdL, t.hold, 1e-3f);
        EXPECT_EQ(meter.holdTicksL, t.holdTicks);
    }

    // A silent output keeps the hold at the floor and re-arms it each tick,
    // which draws nothing new: no repaint is asked for.
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(meter.refresh()) << "silent tick " << k;
    EXPECT_FLOAT_EQ(meter.holdL, -60.0f);
    EXPECT_EQ(meter.holdTicksL, 40);

    // A peak, its fall and its hold's fall each repaint; the quiet ticks
    // between, with nothing drawn moving, do not.
    meters.peakL.store(0.5f);
    EXPECT_TRUE(meter.refresh());
    for (int k = 1; k <= 34; ++k) // -6 dB falls to the floor in 34 ticks of 1.6 dB
        EXPECT_TRUE(meter.refresh()) << "level falling, tick " << k;
    for (int k = 35; k <= 40; ++k) // the hold waits 40 ticks
        EXPECT_FALSE(meter.refresh()) << "hold waiting, tick " << k;
    EXPECT_TRUE(meter.refresh()); // then falls
    while (meter.holdL > -60.0f)
        meter.refresh();
    EXPECT_FALSE(meter.refresh());

    // Gain reduction: limiter gain minus glue reduction, moved only beyond 0.05 dB.
    meters.limiterGainDb.store(-1.0f);
    meters.glueReductionDb.store(2.0f);
    content().refreshNow();
    EXPECT_FLOAT_EQ(meter.gainReduction, -3.0f);
    meters.limiterGainDb.store(-1.04f);
    content().refreshNow();
    EXPECT_FLOAT_EQ(meter.gainReduction, -3.0f);
}

TEST_F(EditorTest, PartMeterBallistics)
{
    auto& meters = processor.meters;
    auto* acid = content().partMeters[0];
    ASSERT_EQ(content().partMeters.size(), 3);
    EXPECT_EQ(content().partMeters[2]->part, 2);
    struct Step
    {
        int activity;
        float level; // published, linear
        float shown; // dB
    };
    const Step steps[] = {
        {1, 0.1f, -20.0f},      // rises at once
        {1, 0.100458f, -20.0f}, // +0.04 dB: too small to store
        {1, 0.01f, -21.8f},     // falls 1.8 dB a tick
        {0, 0.1f, -23.6f},      // stopped: falls whatever is published
        {2, 1.0f, -25.4f},      // another voice's bit
        {1, 0.0f, -27.2f},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.shown);
        meters.voiceActivity.store(s.activity);
        meters.partLevel[0].store(s.level);
        content().refreshNow();
        EXPECT_NEAR(acid->level, s.shown, 1e-3f);
    }
}

TEST_F(EditorTest, OpaqueFillsCarryPaletteColours)
{
    setPlain("a_on", 1);
    setPlain("b_on", 0);
    content().refreshNow();
    auto image = content().createComponentSnapshot(content().getLocalBounds(), true, 1.0f);
    namespace col = qvp::ui::col;
    EXPECT_EQ(image.getPixelAt(100, 63), col::border);       // header rule
    EXPECT_EQ(image.getPixelAt(28, 450), col::panelDeep);    // inside the OSC 1 section
    EXPECT_EQ(image.getPixelAt(29, 90), col::acid);          // ACID stripe, part on
    EXPECT_EQ(image.getPixelAt(29, 336), col::dim);          // BASS stripe, part off
    EXPECT_EQ(image.getPixelAt(1359, 200), col::background); // empty Acid part meter
}

// The modified mark of a name too long for the preset field stays in sight
// at the end of the name's width. The name is made of underscores, which
// draw only at the foot of the line, as does the ellipsis: what shows in the
// upper half of the line can only be the mark's star.
TEST_F(EditorTest, ModifiedMarkShowsAfterALongName)
{
    auto& box = *content().presetBox;
    const int w = box.getWidth();
    const int h = box.getHeight();
    const float nameEnd = 30.5f + std::max(std::max(0.5f + (float)std::max(w - 1, 0) - 30.5f, 0.0f) - 90.0f, 0.0f);
    const float markWidth = qvp::ui::font(13.5f, qvp::ui::Weight::demiBold, 0.0f).getStringWidthFloat(" *");

    // Columns of the name's area where bright pixels stand in the upper half.
    const auto starColumns = [&](const juce::String& name, bool dirty)
    {
        content().shownPresetName = name;
        content().shownPresetCategory = {};
        content().shownPresetDirty = dirty;
        juce::Image image(juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g(image);
            box.paintEntireComponent(g, false);
        }
        std::vector<int> columns;
        for (int x = 30; x < (int)nameEnd + 2; ++x)
            for (int y = 2; y < h / 2 - 1; ++y)
                if (image.getPixelAt(x, y).getBrightness() > 0.5f)
                {
                    columns.push_back(x);
                    break;
                }
        return columns;
    };

    const auto longName = juce::String::repeatedString("_", 60);
    EXPECT_TRUE(starColumns(longName, false).empty());
    const auto marked = starColumns(longName, true);
    ASSERT_FALSE(marked.empty()) << "the mark is not drawn";
    EXPECT_GE((float)marked.front(), nameEnd - markWidth - 1.0f);
    EXPECT_LE((float)marked.back(), nameEnd + 1.0f);

    // A short name keeps its mark right after it.
    const auto shortMarked = starColumns("___", true);
    ASSERT_FALSE(shortMarked.empty());
    EXPECT_LT(shortMarked.back(), 30 + 60);
    content().refreshNow();
}

} // namespace
