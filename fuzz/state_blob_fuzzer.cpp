// Any bytes as a host's state blob. An accepted blob leaves every parameter
// usable, and what is then saved is taken by a restore and saves again byte
// for byte.
#include "FuzzSupport.h"
#include "processor/HostState.h"
#include "processor/PluginProcessor.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvp::fuzz::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(INT_MAX))
        return -1;

    static auto& processor = *new qvp::Processor; // outlives the run, see initialiseFramework

    // Refused blobs stop here, as they do in the restore; only accepted ones
    // pay for restoring and saving.
    const auto document = qvp::readStateBlob(data, static_cast<int>(size));
    if (document == nullptr || !qvp::readState(*document, "QuorvelPro", processor.getParameters()))
        return 0;

    processor.setStateInformation(data, static_cast<int>(size));
    for (const auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        if (!std::isfinite(value) || value < 0.0f || value > 1.0f)
            qvp::fuzz::fail("a restore left a parameter outside 0..1");
    }
    const auto scale = processor.uiScale.load();
    if (!(scale >= 0.5f && scale <= 2.0f))
        qvp::fuzz::fail("a restore left the editor scale outside 0.5..2");

    // A refused save would leave the state that made it, so the round below
    // could not tell; the save itself must be one a restore takes.
    juce::MemoryBlock first, second;
    processor.getStateInformation(first);
    const auto saved = qvp::readStateBlob(first.getData(), static_cast<int>(first.getSize()));
    if (saved == nullptr || !qvp::readState(*saved, "QuorvelPro", processor.getParameters()))
        qvp::fuzz::fail("the save after an accepted blob does not restore");
    processor.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    processor.getStateInformation(second);
    if (first != second)
        qvp::fuzz::fail("save, restore, save is not byte-identical");
    return 0;
}
