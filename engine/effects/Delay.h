#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/dsp/RingRead.h"

#include <cmath>
#include <vector>

namespace qvp
{

// Stereo echo fed by the Acid and Bass delay sends. A time change crossfades
// between two taps over 45 ms, so echoes never change pitch. The repeats are
// softly saturated, band-limited inside the loop, can bounce between the
// sides and are ducked by the dry parts that feed the delay. The block
// switches itself off once its echoes have died away.
class Delay
{
  public:
    // Sizes the rings for up to 4 s: the only allocation.
    void prepare(double sampleRate);

    // Silences the echoes; the rings are only cleared when they hold data, so
    // repeated resets (a panic on every channel) cost nothing after the first.
    void reset() noexcept;

    void set(const DelayParams& p) noexcept;

    // One host-rate sample. sendAcid and sendBass are the smoothed send
    // gains, acid and bassL/bassR the parts after level, trim, crossfade and
    // chorus. Writes the echo output (for the mix and the reverb).
    inline void process(double sendAcid, double acid, double sendBass, double bassL, double bassR,
                        double& outL, double& outR) noexcept;

    bool isIdle() const noexcept { return idle; }
    bool isDirty() const noexcept { return dirty; }
    // Current tap delay in samples (the echo lags the input by one more).
    double tapSamples() const noexcept { return timeCur; }

  private:
    static constexpr int allValid = 1 << 30;

    // Both sides' taps at one delay, left in the low lane. A tap below one
    // sample is the reset's "no tap" (-1): it reads what a cleared ring
    // holds, since a reset clears only the readable slots.
    DoublePair readTaps(double time) const noexcept
    {
        return time >= 1.0 && validCount > time + 3.0 ? ringReadCubicStereo(ring.data(), mask, pos, time)
                                                      : DoublePair{};
    }

    static double softClip(double x) noexcept
    {
        const double a = std::fabs(x);
        if (a <= 0.7)
            return x;
        const double y = 0.7 + 0.3 * padeTanh((a - 0.7) / 0.3);
        return x < 0.0 ? -y : y;
    }

    void clearNewest(int count) noexcept;
    void clearFilters() noexcept { toneStateL = toneStateR = hpStateL = hpStateR = 0.0; }

    double rate = 48000.0;
    double timeTarget = 1.0;
    double timeOld = -1.0;
    double timeCur = -1.0;
    double xfade = 1.0;
    double xfadeStep = 0.0;
    double duckEnv = 0.0;
    double duckAttack = 0.0, duckRelease = 0.0;
    double toneSet = -1.0;
    int silentCount = 0;
    int validLimit = 0;
    int validCount = allValid;
    bool first = true;
    bool idle = true;
    bool dirty = false;
    bool smoothing = true; // some smoother has not reached its target
    // Slots written since the last clear (saturating at the ring size), and
    // how far back a tap can ever reach: a reset clears only the slots that
    // are both written and readable.
    int written = 0;
    int readSpan = 0;
    // Left and right echoes, interleaved (left at even indices).
    std::vector<float> ring;
    int mask = 0;
    int pos = 0;
    double toneCoef = 0.0, toneStateL = 0.0, toneStateR = 0.0;
    double hpCoef = 0.0, hpStateL = 0.0, hpStateR = 0.0;
    Smoother feedback, level, duck, pingPong;
    // Taps read ahead by process(), and the time they were read at.
    bool tapsAhead = false;
    DoublePair aheadTaps{};
    double aheadTime = 0.0;
    LastValue levelGain;
};

inline void Delay::process(double sendAcid, double acid, double sendBass, double bassL, double bassR,
                           double& outL, double& outR) noexcept
{
    const double inL = sendAcid * acid + sendBass * bassL;
    const double inR = sendAcid * acid + sendBass * bassR;
    if (staysIdle(idle, silentCount, inL, inR))
    {
        outL = outR = 0.0;
        return;
    }

    if (xfade >= 1.0 && std::fabs(timeTarget - timeCur) > 0.5)
    {
        timeOld = timeCur;
        timeCur = timeTarget;
        xfade = 0.0;
    }
    // The taps read ahead at the end of the last call, unless the time just
    // moved on: between calls only reset() (which drops them) changes the
    // ring, the position or the readable span, and set() moves the time only
    // while the delay idles, when it holds none.
    DoublePair taps = tapsAhead && aheadTime == timeCur ? aheadTaps : readTaps(timeCur);
    if (xfade < 1.0)
    {
        const DoublePair old = readTaps(timeOld);
        const double w = xfade < 0.0 ? 0.0 : xfade;
        const double s = w * w * (3.0 - 2.0 * w);
        taps = old + (taps - old) * s;
        xfade += xfadeStep;
    }
    const double tapL = taps[0];
    const double tapR = taps[1];

    // Settled smoothers stay put until the next set().
    if (smoothing)
    {
        feedback.step();
        pingPong.step();
        level.step();
        duck.step();
        smoothing = !(feedback.settled() && pingPong.settled() && level.settled() && duck.settled());
    }
    const double fb = feedback.current * 0.985;
    const double toneL = onePoleLowpass(softClip(tapL), toneStateL, toneCoef);
    const double toneR = onePoleLowpass(softClip(tapR), toneStateR, toneCoef);
    const double eL = onePoleHighpass(toneL, hpStateL, hpCoef);
    const double eR = onePoleHighpass(toneR, hpStateR, hpCoef);

    // Ping-pong: the mono input enters only the left line and each line
    // feeds the other.
    const double pp = pingPong.current;
    const double wL = inL + fb * eL, wR = inR + fb * eR;
    const double qL = 0.6 * (inL + inR) + fb * eR, qR = fb * eL;
    const double writeL = wL + pp * (qL - wL);
    const double writeR = wR + pp * (qR - wR);
    pos = (pos + 1) & mask;
    float* slot = ring.data() + static_cast<size_t>(pos) * 2;
    slot[0] = static_cast<float>(writeL);
    slot[1] = static_cast<float>(writeR);
    dirty = true;
    if (written <= mask)
        ++written;

    if (validCount < allValid)
        validCount = validCount >= validLimit ? allValid : validCount + 1;

    const double d = std::fabs((sendAcid > 0.0 ? acid : 0.0) + (sendBass > 0.0 ? bassL : 0.0));
    duckEnv += (d - duckEnv) * (d > duckEnv ? duckAttack : duckRelease);

    const double lvl = level.current;
    const double dk = duck.current;
    double env = 3.2 * duckEnv;
    env = env > 1.0 ? 1.0 : env;
    const double gain = lvl * (1.0 - 0.92 * dk * env);
    outL = eL * gain;
    outR = eR * gain;

    if (std::fabs(writeL) + std::fabs(writeR) < 1e-8 && std::fabs(eL) + std::fabs(eR) < 1e-8)
    {
        const int before = silentCount++;
        const double longest = timeCur > timeOld ? timeCur : timeOld;
        if (before >= static_cast<int>(longest) + 16)
        {
            idle = true;
            if (silentCount < validCount)
                validCount = silentCount;
            duckEnv = 0.0;
            clearFilters();
        }
    }
    else
    {
        silentCount = 0;
    }

    // The next sample's taps now, from slots already written: the long read
    // then does not hold up the echo's filters, the reverb's input and the
    // mix in the next sample.
    tapsAhead = !idle;
    if (tapsAhead)
    {
        aheadTaps = readTaps(timeCur);
        aheadTime = timeCur;
    }
}

} // namespace qvp
