#pragma once

#include "engine/BassChorus.h"
#include "engine/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/FadingHighpass.h"
#include "engine/GlueCompressor.h"
#include "engine/TruePeakLimiter.h"

#include <vector>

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
    void prepare(double sampleRate, int maxSlice);
    // Back to silence; rings are touched only when they hold data.
    void reset() noexcept;
    // snap: every smoother takes its new target at once (after a reset or an
    // idle render).
    void setParams(const EngineParams& params, bool snap) noexcept;

    // One host-rate sample of the part signals (acid mono, bass stereo, sub
    // mono) to the limited stereo output. captureIndex < 0 skips the capture.
    Frame process(double acid, double bassLeft, double bassRight, double sub, double qualityFade,
                  int captureIndex) noexcept;

    bool isQuiet() const noexcept;
    // Idle shortcut for count samples: meters and capture go to zero and the
    // blocks do their upkeep.
    void idle(int count, int offset) noexcept;

    int captureSize() const noexcept { return static_cast<int>(partBuffers[0].size()); }
    int latencySamples() const noexcept { return limiter.lookaheadSamples(); }
    double limiterGain() const noexcept { return limiter.currentGain(); }
    double glueReductionDb() const noexcept { return glue.gainReductionDb(); }

    // Part meters (acid, bass, sub) and the current slice's per-part output.
    float partLevel[3] = {0.0f, 0.0f, 0.0f};
    std::vector<float> partBuffers[3];

private:
    FadingHighpass lowCut[2];
    Smoother level[3];
    Smoother delaySend[3];
    Smoother reverbSend[3];
    Smoother outputGain;
    BassChorus chorus;
    FadingHighpass monoFilter;
    GlueCompressor glue;
    TruePeakLimiter limiter;
};

} // namespace qvp
