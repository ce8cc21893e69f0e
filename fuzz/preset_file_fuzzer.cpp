// Any bytes as a user preset file: read, then applied to the parameters.
#include "FuzzSupport.h"
#include "parameters/UserPresetFile.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

// The framework is set up once, before any input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvp::fuzz::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Oversized inputs return −1, which libFuzzer keeps out of the corpus.
    if (size > static_cast<size_t>(qvp::maxUserPresetFileBytes))
        return -1;

    const auto values = qvp::parseUserPresetData(data, size);
    // Bytes that do not parse end the input without a finding.
    if (!values)
        return 0;

    // One processor serves every input.
    static auto& processor = *new qvp::Processor; // outlives the run, see initialiseFramework
    processor.presetManager.apply(*values, "Fuzzed", "User");
    for (const auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        // NaN fails isfinite, so it is reported too.
        if (!std::isfinite(value) || value < 0.0f || value > 1.0f)
            qvp::fuzz::fail("a preset left a parameter outside 0..1");
    }
    return 0;
}
