#pragma once

#include "engine/effects/BassChorus.h"
#include "engine/effects/Delay.h"
#include "engine/dsp/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/dsp/FadingHighpass.h"
#include "engine/effects/GlueCompressor.h"
#include "engine/effects/Reverb.h"
#include "engine/simd/SimdPath.h"
#include "engine/effects/TruePeakLimiter.h"

namespace qvp
{

// Everything between the voices and the host buffers: part low cuts, levels
// and sends, the bass chorus, part meters and capture, delay, reverb,
// mono-below, glue, output gain and the true-peak limiter. Every block tracks
// its own silence, so a quiet chain costs nothing in the engine's idle path.
class EffectsChain
{
  public:
    struct Frame
    {
        double left;
        double right;
    };

    // Sizes every buffer; the only place that allocates.
    void prepare(double sampleRate);
    // Back to silence; rings are touched only when they hold data.
    void reset() noexcept;
    // All sound off: silences the delay and reverb tails.
    void clearDelayAndReverb() noexcept
    {
        delay.reset();
        reverb.reset();
    }
    // snap: every smoother takes its new target at once (after a reset or an
    // idle render).
    void setParams(const EngineParams& params, bool snap) noexcept;

    // One host-rate sample of the part signals (acid mono, bass stereo, sub
    // mono) to the limited stereo output. The strips update the three part
    // meters and, when capture is not null, write each part's sample to
    // capture[part][index]. Path picks the build of the blocks that have a
    // wide one.
    template <class Path>
    Frame process(Path, double acid, double bassLeft, double bassRight, double sub, double qualityFade,
                  float* partLevel, float* const* capture, int index) noexcept;
    // process() over n samples with no quality crossfade under way (the
    // engine's chunks), sample k of the parts at acid[k] and so on, the
    // outputs converted to float into left[k] and right[k]; capture is
    // written from capture[part][index] on. bassSilent: every bass sample of
    // the run is zero. Blocks that this tells, together with their state at
    // the start, to give exact silence and to keep their state through the
    // run are skipped (a silent chorus still steps its LFO). Stops at the
    // first output that is not finite and returns its index (nothing is
    // written there); n when all are.
    template <class Path>
    int processRun(Path, const double* acid, const double* bassLeft, const double* bassRight, const double* sub,
                   int n, bool bassSilent, float* partLevel, float* const* capture, int index, float* left,
                   float* right) noexcept;

    bool isQuiet() const noexcept;
    // Upkeep for count samples skipped by the engine's idle shortcut;
    // zeroStates clears the filter states the last processed sample left.
    void idleUpkeep(int count, bool zeroStates = true) noexcept
    {
        if (zeroStates)
        {
            lowCut[0].zeroStates();
            lowCut[1].zeroStates();
            monoFilter.zeroStates();
        }
        chorus.idleUpkeep(count);
        glue.idleUpkeep(count);
    }

    int latencySamples() const noexcept { return limiter.lookaheadSamples(); }
    double limiterGain() const noexcept { return limiter.currentGain(); }
    double glueReductionDb() const noexcept { return glue.gainReductionDb(); }

  private:
    // What a run skips (see processRun()).
    struct Skips
    {
        bool bassStrip = false; // the bass low cut and chorus get and give zeros
        bool delay = false;     // the delay gets zeros and stays idle
        bool reverb = false;    // the reverb likewise
        bool side = false;      // the mono filter gets and gives zeros
    };
    Skips skipsForRun(bool bassSilent) const noexcept;
    template <class Path, bool Faded>
    Frame step(double acid, double bassLeft, double bassRight, double sub, double qualityFade,
               float* partLevel, float* const* capture, int index, const Skips& skip) noexcept;

    FadingHighpass lowCut[2];
    Smoother level[3];
    Smoother delaySend[3];
    Smoother reverbSend[3];
    Smoother outputGain;
    bool gainsMoving = true; // some level, send or output smoother has not reached its target
    LastValue levelGain[3];
    LastValue outputDb;
    BassChorus chorus;
    Delay delay;
    Reverb reverb;
    FadingHighpass monoFilter;
    GlueCompressor glue;
    TruePeakLimiter limiter;
};

} // namespace qvp
