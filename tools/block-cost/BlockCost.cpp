// The processor's cost per host block, for callgrind (tools/block-cost.sh):
// the default patch holds one note while `samples` host samples render in
// blocks of `block size`, and only renderCounted() is counted, after a
// warm-up. The same audio in blocks of 16 and of 512 separates the cost
// every block pays from the cost of its samples.
//   qvp_block_cost <block size> <samples>
#include "processor/PluginProcessor.h"

#include <cstdio>
#include <cstdlib>

namespace
{
__attribute__((noinline)) float renderCounted(qvp::Processor& p, juce::AudioBuffer<float>& buffer, int blocks)
{
    juce::MidiBuffer midi;
    float sum = 0.0f;
    for (int i = 0; i < blocks; ++i)
    {
        p.processBlock(buffer, midi);
        sum += buffer.getSample(0, 0);
    }
    return sum;
}
} // namespace

int main(int argc, char** argv)
{
    const int blockSize = argc == 3 ? std::atoi(argv[1]) : 0;
    const long samples = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (blockSize < 1 || blockSize > 4096 || samples < blockSize || samples % blockSize != 0)
    {
        std::fprintf(stderr, "usage: %s <block size 1..4096> <samples, a multiple of the block size>\n",
                     argv[0]);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    qvp::Processor p;
    p.prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8)100), 0);
    p.processBlock(buffer, midi);
    for (int done = blockSize; done < 4800; done += blockSize) // warm-up: smoothers settled
        p.processBlock(buffer, midi);
    const float sum = renderCounted(p, buffer, (int)(samples / blockSize));
    std::printf("%ld samples in blocks of %d (checksum %g)\n", samples, blockSize, (double)sum);
    return 0;
}
