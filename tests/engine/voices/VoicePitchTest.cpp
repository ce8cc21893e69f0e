// Pitch, glide, legato and punch, shared by the Bass and Sub voices.
#include "tests/engine/VoiceTestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>

namespace
{
using namespace qvp::test;

struct BassTraits
{
    using Rig = BassRig;
    using Params = qvp::BassParams;
    static Params plain() { return plainBass(); }
    static const std::vector<double>& out(const Rig& r) { return r.l; }
    // Phase of the (single) oscillator, to read the instantaneous pitch.
    static double phase(const Rig& r) { return r.voice.unisonPhase[0]; }
};

struct SubTraits
{
    using Rig = SubRig;
    using Params = qvp::SubParams;
    static Params plain() { return plainSub(); }
    static const std::vector<double>& out(const Rig& r) { return r.l; }
    static double phase(const Rig& r) { return r.voice.phase; }
};

template <typename T>
class VoicePitch : public ::testing::Test
{
};
using Voices = ::testing::Types<BassTraits, SubTraits>;
TYPED_TEST_SUITE(VoicePitch, Voices);

// The note the oscillator plays during the next base sample, from its phase advance.
template <typename T>
double instantNote(typename T::Rig& rig)
{
    const double before = T::phase(rig);
    rig.render(1);
    double d = T::phase(rig) - before;
    d -= std::floor(d);
    const double dt = d / rig.voice.osFactor;
    return 69.0 + 12.0 * std::log2(dt * rig.voice.innerRate / 440.0);
}

TYPED_TEST(VoicePitch, FollowsNoteTransposeAndBendAtEveryFactor)
{
    FlushDenormals ftz;
    struct Case
    {
        int note;
        double transpose; // octave, semitone and fine steps arrive summed
        double bend;
    };
    const Case cases[] = {{45, 0.0, 0.0}, {33, 12.0, 0.0}, {40, -12.0, 0.0}, {45, 7.0, 0.0},
                          {45, 0.37, 0.0}, {45, 0.0, 2.0}, {50, -5.0, -1.5}};
    for (int factor : {1, 2, 4, 8, 16})
    {
        for (const Case& c : cases)
        {
            auto p = TypeParam::plain();
            p.transpose = c.transpose;
            typename TypeParam::Rig rig(48000.0, factor, p);
            rig.voice.bendSemis = c.bend;
            rig.voice.noteOn(c.note, 100, false);
            rig.render(24000);
            const double expected = noteHz(c.note + c.transpose + c.bend);
            const double measured = zeroCrossingHz(TypeParam::out(rig), 2400, 48000.0);
            EXPECT_NEAR(measured / expected, 1.0, 2e-4)
                << "factor " << factor << " note " << c.note << " transpose " << c.transpose << " bend " << c.bend;
        }
    }
}

// The glide time is in seconds whatever the rate, also after a rate change.
TYPED_TEST(VoicePitch, GlideTimeInSecondsAtAnyRate)
{
    FlushDenormals ftz;
    auto p = TypeParam::plain();
    p.glide = 0.1;
    for (double rate : {44100.0, 96000.0})
    {
        typename TypeParam::Rig rig(44100.0, 2, p);
        rig.setRate(rate, 2);
        rig.voice.setParams(p);
        rig.voice.noteOn(48, 100, false);
        EXPECT_EQ(rig.voice.glide.pitch, 48.0); // the first note after a reset jumps
        rig.render(static_cast<int>(0.05 * rate));
        rig.voice.noteOn(60, 100, true);
        rig.render(static_cast<int>(0.1 * rate));
        // A third of the glide time per time constant: 95 % of the way after the glide time.
        EXPECT_NEAR(rig.voice.glide.pitch, 60.0 - 12.0 * std::exp(-3.0), 0.02) << rate;
    }
}

TYPED_TEST(VoicePitch, LegatoDecidesWhichNotesGlide)
{
    FlushDenormals ftz;
    struct Case
    {
        bool legato;
        bool overlapping;
        bool glides;
        bool retriggers;
    };
    const Case cases[] = {
        {false, false, true, true}, // portamento on every new note
        {false, true, true, true},
        {true, false, false, true}, // legato: only overlapping notes glide,
        {true, true, true, false},  // and they do not restart the envelope
    };
    for (const Case& c : cases)
    {
        auto p = TypeParam::plain();
        p.glide = 0.1;
        p.legato = c.legato;
        typename TypeParam::Rig rig(48000.0, 2, p);
        rig.voice.noteOn(48, 100, false);
        rig.render(4800);
        if (!c.overlapping)
        {
            rig.voice.release();
            rig.render(480);
        }
        const int stageBefore = rig.voice.ampEnvelope.stage;
        rig.voice.noteOn(55, 100, c.overlapping);
        const std::string where = std::string("legato ") + (c.legato ? "on" : "off") +
                                  (c.overlapping ? ", overlapping" : ", separate");
        EXPECT_EQ(rig.voice.glide.target, 55.0) << where;
        if (c.glides)
        {
            EXPECT_LT(rig.voice.glide.pitch, 50.0) << where;
        }
        else
        {
            EXPECT_EQ(rig.voice.glide.pitch, 55.0) << where;
        }
        if (c.retriggers)
        {
            EXPECT_EQ(rig.voice.ampEnvelope.stage, qvp::AdsrEnvelope::attack) << where;
        }
        else
        {
            EXPECT_EQ(rig.voice.ampEnvelope.stage, stageBefore) << where;
        }
    }
}

// The punch starts the note above its pitch and falls to a tenth in its time.
TYPED_TEST(VoicePitch, PunchFallsToATenthInItsTime)
{
    FlushDenormals ftz;
    auto p = TypeParam::plain();
    p.punch = 12.0;
    p.punchTime = 0.05;
    typename TypeParam::Rig rig(48000.0, 4, p);
    rig.voice.noteOn(45, 100, false);
    EXPECT_NEAR(instantNote<TypeParam>(rig), 57.0, 1e-6);
    rig.render(2400 - 1);
    EXPECT_NEAR(instantNote<TypeParam>(rig), 46.2, 1e-3);
    rig.render(4800);
    EXPECT_NEAR(instantNote<TypeParam>(rig), 45.0, 0.02);
}
} // namespace
