// Renders one benchmark scenario for a given number of host samples, for
// instruction counts under callgrind (tools/count-instructions.sh): only
// renderCounted() is counted, after a warm-up.
//   qvp_scenario_run <scenario> <host samples> [--digest]
// With --digest it prints a hash of every output sample's bits instead, so
// two builds (or the two wide-loop paths, QVP_SIMD=plain) can be shown to
// render the same samples.
// Scenarios: acid-<quality>, defaults-<quality>, every-effect-<quality>,
// bass-default-<quality>, bass-worst-<quality>, idle; quality eco, standard
// or studio.
#include "bench/Scenarios.h"
#include "tests/engine/FlushDenormals.h"
#include "tests/engine/SampleDigest.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace qvp::bench;

using Digest = qvp::test::SampleDigest;

struct Run
{
    qvp::Engine engine;
    qvp::EngineParams params;
    int kind = 0; // 0 acid line, 1 eighth-note line, 2 idle
    AcidSequencer acidLine;
    EighthNoteLine eighths{48000.0};
    std::vector<float> left = std::vector<float>(blockLength), right = std::vector<float>(blockLength);

    // Inlined into both callers: with a second caller the compiler would
    // make it a call, and the count would include harness overhead.
    __attribute__((always_inline)) void block()
    {
        engine.setParams(params);
        if (kind == 0)
            acidLine.renderBlock(engine, left.data(), right.data());
        else if (kind == 1)
            eighths.renderBlock(engine, left.data(), right.data());
        else
            engine.render(left.data(), right.data(), blockLength, 0);
    }
};

__attribute__((noinline)) double renderCounted(Run* engineRun, BassVoiceRun* bassRun, long samples)
{
    double sum = 0.0;
    if (bassRun != nullptr)
        return bassRun->render(static_cast<int>(samples));
    for (long done = 0; done < samples; done += blockLength)
    {
        engineRun->block();
        sum += engineRun->left[0];
    }
    return sum;
}

int qualityOf(const std::string& name)
{
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "eco") == 0)
        return 0;
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, "standard") == 0)
        return 1;
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, "studio") == 0)
        return 2;
    return -1;
}

std::uint64_t digestOf(Run* engineRun, BassVoiceRun* bassRun, long samples)
{
    Digest digest;
    if (bassRun != nullptr)
    {
        for (long i = 0; i < samples; ++i)
        {
            bassRun->rig.renderEach(1,
                                    [&](double l, double r)
                                    {
                                        digest.add(l);
                                        digest.add(r);
                                    });
            if ((i + 1) % blockLength == 0)
                bassRun->rig.voice.setParams(bassRun->params);
        }
        return digest.value;
    }
    for (long done = 0; done < samples; done += blockLength)
    {
        engineRun->block();
        for (int i = 0; i < blockLength; ++i)
        {
            digest.add(engineRun->left[static_cast<std::size_t>(i)]);
            digest.add(engineRun->right[static_cast<std::size_t>(i)]);
        }
    }
    return digest.value;
}
} // namespace

int main(int argc, char** argv)
{
    const bool digest = argc == 4 && std::strcmp(argv[3], "--digest") == 0;
    if (argc != 3 && !digest)
    {
        std::fprintf(stderr, "usage: %s <scenario> <host samples> [--digest]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const long samples = std::strtol(argv[2], nullptr, 10);
    const int quality = qualityOf(name);
    if (samples < 1 || (name != "idle" && quality < 0))
    {
        std::fprintf(stderr, "unknown scenario or count: %s %s\n", argv[1], argv[2]);
        return 2;
    }
    qvp::test::FlushDenormals ftz;
    double sum = 0.0;
    if (name.rfind("bass-", 0) == 0)
    {
        const bool worst = name.rfind("bass-worst-", 0) == 0;
        BassVoiceRun run(worst ? worstBass() : qvp::BassParams{}, quality);
        run.render(4800);
        if (digest)
        {
            std::printf("%s %016llx\n", argv[1], static_cast<unsigned long long>(digestOf(nullptr, &run, samples)));
            return 0;
        }
        sum = renderCounted(nullptr, &run, samples);
    }
    else
    {
        auto run = std::make_unique<Run>();
        if (name.rfind("acid-", 0) == 0)
            run->params = acidParams();
        else if (name.rfind("every-effect-", 0) == 0)
        {
            run->params = everyEffectOn();
            run->kind = 1;
        }
        else if (name.rfind("defaults-", 0) == 0)
            run->kind = 1;
        else if (name == "idle")
        {
            run->params = acidParams();
            run->kind = 2;
        }
        else
        {
            std::fprintf(stderr, "unknown scenario: %s\n", argv[1]);
            return 2;
        }
        run->engine.quality = quality < 0 ? 1 : quality; // idle runs at Standard
        run->engine.prepare(48000.0, blockLength);
        for (int i = 0; i < 32; ++i) // warm-up: smoothers settled, rings in use
            run->block();
        if (digest)
        {
            std::printf("%s %016llx\n", argv[1], static_cast<unsigned long long>(digestOf(run.get(), nullptr, samples)));
            return 0;
        }
        sum = renderCounted(run.get(), nullptr, samples);
    }
    std::printf("%s: %ld host samples (checksum %g)\n", argv[1], samples, sum);
    return 0;
}
