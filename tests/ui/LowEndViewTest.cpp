#include "ViewTestSupport.h"

#include "ui/LowEndView.h"

#include "AllocationHooks.h"
#include "SoftwarePeer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qvp;
using Band = ui::LowEndView::Band;

namespace
{
// A full-scale sine at exactly FFT bin `bin` of an 8192-point frame.
std::vector<float> sineOnBin(int bin, int length)
{
    std::vector<float> s((size_t)length);
    for (int i = 0; i < length; ++i)
        s[(size_t)i] = (float)std::sin(2.0 * juce::MathConstants<double>::pi * bin * i / 8192.0);
    return s;
}

void write(PartScope& scope, const std::vector<float>& samples)
{
    scope.append(samples.data(), (int)samples.size());
}

float highest(const std::array<float, 120>& levels)
{
    return *std::max_element(levels.begin(), levels.end());
}
} // namespace

TEST(LowEndView, BandTableAndDecimationFollowTheSampleRate)
{
    Processor p;
    test::HelpRecorder help;
    ui::LowEndView view(p, help);

    // 48 kHz: one bin is 5.86 Hz, so bands below about 150 Hz are narrower
    // than a bin and interpolate between two bins.
    p.sampleRate.store(48000.0);
    view.analyse();
    EXPECT_EQ(view.analysisRate, 48000.0);
    const auto b0 = view.bands[0]; // 20 Hz is bin 3.413
    EXPECT_EQ(b0.lo, 3);
    EXPECT_NEAR(b0.frac, 0.4133f, 1e-4f);
    EXPECT_EQ(b0.hi, -1);
    EXPECT_EQ(view.bands[52].hi, -1) << "147 Hz: still narrower than a bin";
    EXPECT_GE(view.bands[53].hi, view.bands[53].lo) << "153 Hz: a bin range";
    EXPECT_EQ(view.bands[119].lo, 328); // 1924 Hz
    EXPECT_EQ(view.bands[119].hi, 341); // 2000 Hz
    const auto at48k = view.bands;

    struct Case
    {
        double hostRate, analysisRate;
    };
    for (const auto c : {Case{96000.0, 48000.0}, Case{88200.0, 44100.0}, Case{80000.0, 80000.0},
                         Case{80000.1, 40000.05}, Case{44100.0, 44100.0}})
    {
        p.sampleRate.store(c.hostRate);
        view.analyse();
        EXPECT_EQ(view.analysisRate, c.analysisRate) << c.hostRate;
    }
    p.sampleRate.store(96000.0);
    view.analyse();
    for (size_t i = 0; i < at48k.size(); ++i)
        EXPECT_TRUE(view.bands[i].lo == at48k[i].lo && view.bands[i].hi == at48k[i].hi &&
                    view.bands[i].frac == at48k[i].frac)
            << "96 kHz shows what 48 kHz shows, band " << i;
}

TEST(LowEndView, SineRisesFallsAndStopsCostingAnything)
{
    Processor p;
    test::HelpRecorder help;
    ui::LowEndView view(p, help);
    view.setSize(178, 166);
    p.sampleRate.store(48000.0);
    constexpr int bass = 1;

    // Silent from the start: no transform and no repaint.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(view.analyse());
    EXPECT_EQ(view.transformsRun, 0);

    // Bin 50 at 48 kHz is 293 Hz, inside band 69 (282..294 Hz, bins 48..50).
    write(p.scopes[bass], sineOnBin(50, 8192));
    const auto bandOf = [&]
    {
        for (int i = 0; i < 120; ++i)
            if (view.bands[(size_t)i].lo <= 50 && view.bands[(size_t)i].hi >= 50)
                return i;
        return -1;
    }();
    view.analyse(); // builds the band table on the way
    ASSERT_EQ(bandOf, 69);
    const auto& level = view.levels[bass][(size_t)bandOf];
    EXPECT_NEAR(level, -90.0f + 0.6f * 90.0f, 0.05f) << "attack: 0.6 of the way to 0 dB";
    {
        // Everything the analysis uses was made with the view.
        const RealtimeWatch watch;
        view.analyse();
        EXPECT_EQ(watch.allocations(), 0);
    }
    EXPECT_NEAR(level, -90.0f + 0.84f * 90.0f, 0.05f);
    EXPECT_TRUE(view.analyse());
    EXPECT_NEAR(level, -90.0f + 0.936f * 90.0f, 0.05f);
    EXPECT_EQ(view.transformsRun, 3) << "only the sounding voice is transformed";
    EXPECT_EQ(highest(view.levels[0]), -90.0f);
    EXPECT_EQ(highest(view.levels[2]), -90.0f);

    // Bands narrower than a bin interpolate between their two bins: with a
    // sine on bin 10 the Hann window gives bins 9 and 11 half of bin 10.
    constexpr int acid = 0;
    write(p.scopes[acid], sineOnBin(10, 8192));
    view.analyse();
    int narrowBands = 0;
    for (size_t i = 0; i < 120; ++i)
    {
        const auto& band = view.bands[i];
        if (band.hi != -1 || (band.lo != 9 && band.lo != 10))
            continue;
        ++narrowBands;
        const auto m =
            band.lo == 10 ? (1.0f - band.frac) + 0.5f * band.frac : 0.5f * (1.0f - band.frac) + band.frac;
        EXPECT_NEAR(view.levels[acid][i], -90.0f + 0.6f * (20.0f * std::log10(m) + 90.0f), 0.05f) << i;
    }
    EXPECT_GE(narrowBands, 3);
    write(p.scopes[acid], std::vector<float>(8192, 0.0f));

    // The sine stops: every band falls by 2.2 dB per refresh, without a transform.
    write(p.scopes[bass], std::vector<float>(8192, 0.0f));
    auto before = level;
    view.analyse();
    EXPECT_NEAR(level, before - 2.2f, 1e-4f);
    EXPECT_EQ(view.transformsRun, 5) << "the silent voices cost no transform";

    int refreshes = 1;
    while (view.partVisible[bass] && refreshes < 100)
    {
        EXPECT_TRUE(view.analyse());
        ++refreshes;
    }
    EXPECT_LE(highest(view.levels[bass]), -80.0f);
    EXPECT_GT(highest(view.levels[bass]), -82.2f) << "stopped at the first refresh at or below -80 dB";
    EXPECT_FALSE(view.analyse()) << "one repaint after the last voice fell below -80 dB, then none";
    const auto faded = view.levels[bass];
    view.analyse();
    EXPECT_EQ(view.levels[bass], faded) << "a faded, silent voice is no longer updated";
}

TEST(LowEndView, CurveIsDrawnOnlyAboveMinus70Db)
{
    Processor p;
    test::HelpRecorder help;
    ui::LowEndView view(p, help);
    view.setSize(178, 166);
    // Inside the fill under the curve (a level of -70 dB lies at y = 162.4),
    // away from the grid lines, the outline and the curve's own stroke.
    const int x = 20;
    const int y = 164;
    struct Case
    {
        float level;
        bool drawn;
    };
    for (const auto c : {Case{-69.9f, true}, Case{-70.0f, false}, Case{-90.0f, false}})
    {
        view.levels[1].fill(c.level);
        const auto image = view.createComponentSnapshot(view.getLocalBounds());
        const auto pixel = image.getPixelAt(x, y);
        EXPECT_EQ(pixel != juce::Colour(ui::col::panelDeep), c.drawn) << c.level;
    }
}

TEST(LowEndView, RingStillFillingReadsOnlyWhatWasWritten)
{
    // At 48 kHz the view reads the latest 8192 samples, at 96 kHz the whole ring.
    for (const double rate : {48000.0, 96000.0})
    {
        Processor p;
        test::HelpRecorder help;
        ui::LowEndView view(p, help);
        p.sampleRate.store(rate);
        write(p.scopes[1], std::vector<float>(16384, 1.0f)); // a full neighbour ring
        std::vector<float> first(100);
        for (size_t i = 0; i < first.size(); ++i)
            first[i] = 0.5f + (float)i * 0.001f;
        write(p.scopes[2], first);

        view.analyse();
        const size_t n = rate > 80000.0 ? 16384 : 8192;
        for (size_t k = 0; k < n - first.size(); ++k)
            ASSERT_EQ(view.samples[k], 0.0f) << rate << " " << k;
        for (size_t i = 0; i < first.size(); ++i)
            ASSERT_EQ(view.samples[n - first.size() + i], first[i]) << rate << " " << i;
    }
}

// The view repaints only where a curve moved: a low sine in the Sub moves
// the bands around it, while the bands far above stay at the bottom and
// their part of the view is left alone; a silent view repaints nothing.
TEST(LowEndView, RepaintsOnlyWhereACurveMoved)
{
    Processor p;
    test::HelpRecorder help;
    ui::LowEndView view(p, help);
    view.setSize(178, 166);
    qvp::test::SoftwareWindow window(1.0);
    window.holdEditor(&view);
    auto& peer = window.show();
    p.sampleRate.store(48000.0);
    peer.pending.clear();

    view.analyse();
    EXPECT_TRUE(peer.pending.isEmpty()) << "silent";

    // Bin 10 at 48 kHz is 59 Hz, a quarter of the way along the axis. The
    // curve appears whole (its fill with it), then rises where it sounds.
    constexpr int sub = 2;
    write(p.scopes[sub], sineOnBin(10, 8192));
    view.analyse();
    EXPECT_EQ(peer.pending.getBounds().getHorizontalRange(), juce::Range<int>(0, view.getWidth()));
    EXPECT_EQ(peer.pending.getBounds().getBottom(), view.getHeight());
    for (int refresh = 0; refresh < 4; ++refresh)
    {
        peer.pending.clear();
        view.analyse();
        const auto area = peer.pending.getBounds();
        EXPECT_FALSE(area.isEmpty()) << refresh;
        EXPECT_LT(area.getRight(), view.getWidth() / 2) << refresh;
    }
    window.removeFromDesktop();
    window.removeChildComponent(&view);
}
