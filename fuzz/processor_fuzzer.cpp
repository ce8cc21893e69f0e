// The processor as a host drives it, from a byte stream: preparation at any
// sample rate and block size, MIDI events, parameter changes (out-of-range
// and non-finite values included) and blocks of any length, 0 included.
// Every output sample must be finite, and within full scale while the
// limiter is on.
#include "FuzzSupport.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace
{

class ByteStream
{
  public:
    ByteStream(const uint8_t* dataToRead, size_t sizeToRead) : data(dataToRead), size(sizeToRead) {}

    bool empty() const { return size == 0; }

    uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }

    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }

  private:
    const uint8_t* data;
    size_t size;
};

constexpr double sampleRates[] = {
    44100.0, 48000.0, 96000.0, 22050.0, 88200.0, 176400.0, 192000.0, 384000.0, 8000.0, 768000.0,
    1.0, 0.0, -48000.0, 1.536e6, 3e8, 1e10, std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
};
constexpr int blockSizes[] = {512, 64, 1, 441, 1024, 4096, 32, 0};

float parameterValue(uint8_t code)
{
    switch (code)
    {
        case 251: return std::numeric_limits<float>::quiet_NaN();
        case 252: return std::numeric_limits<float>::infinity();
        case 253: return -1.0f;
        case 254: return 2.0f;
        case 255: return -std::numeric_limits<float>::infinity();
        default: return static_cast<float>(code) / 250.0f;
    }
}

// Work and preparations per input, so one input stays well under a second
// (preparing at a very high rate sizes long delay rings). The work is counted
// in inner samples, host samples times the oversampling factor the processor
// runs at: 32,768 host samples at 48 kHz Standard (factor 4), a quarter of
// that at a rate so low that every quality oversamples 16 times.
constexpr int maxInnerSamplesPerInput = 1 << 17;
constexpr int maxPreparations = 3;
constexpr int maxHighRatePreparations = 1;

bool isHighRate(double rate)
{
    return rate > 192000.0 && rate <= qvp::Engine::maxSampleRate;
}

qvp::Processor& theProcessor()
{
    static auto& processor = *new qvp::Processor; // outlives the run, see initialiseFramework
    return processor;
}

double preparedRate = 0.0;
int preparedSize = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvp::fuzz::initialiseFramework();
    // Built, and its buffers grown to the largest rate's size, before the
    // first input is timed.
    auto& processor = theProcessor();
    processor.prepareToPlay(qvp::Engine::maxSampleRate, 4096);
    processor.prepareToPlay(48000.0, 512);
    preparedRate = 48000.0;
    preparedSize = 512;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteStream in{data, size};

    // One processor for the run (building one costs more than most inputs);
    // each input starts it from the defaults and a fresh preparation.
    auto& processor = theProcessor();
    const auto& parameters = processor.getParameters();
    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
    auto* limiter = processor.apvts.getParameter("m_limit");

    int preparations = 0, highRatePreparations = 0;
    auto prepare = [&] {
        const auto rate = sampleRates[in.byte() % std::size(sampleRates)];
        const auto block = blockSizes[in.byte() % std::size(blockSizes)];
        if (preparations++ >= maxPreparations || (isHighRate(rate) && highRatePreparations++ >= maxHighRatePreparations))
            return preparedSize;
        processor.setRateAndBufferSizeDetails(rate, block);
        if (rate == preparedRate && block == preparedSize)
            processor.reset();
        else
            processor.prepareToPlay(rate, block);
        preparedRate = rate;
        preparedSize = block;
        return block;
    };
    int preparedBlock = prepare();

    juce::AudioBuffer<float> buffer{2, 8192};
    juce::MidiBuffer midi;
    int innerSamplesLeft = maxInnerSamplesPerInput;

    while (!in.empty() && innerSamplesLeft > 0)
    {
        switch (in.byte() % 8)
        {
            case 0:
            case 1:
            case 2:
            {
                const uint8_t bytes[] = {static_cast<uint8_t>(in.byte() | 0x80), in.byte(), in.byte()};
                midi.addEvent(bytes, 3, in.byte());
                break;
            }
            case 3:
            case 4:
            {
                auto* parameter = parameters[in.byte() % parameters.size()];
                parameter->setValueNotifyingHost(parameterValue(in.byte()));
                break;
            }
            case 5:
                preparedBlock = prepare();
                break;
            default:
            {
                // Hosts keep to the prepared size; past it only a little.
                const auto limit = std::max(preparedBlock, 1) * 2;
                const auto factorBefore = processor.osFactorShown.load();
                const auto n =
                    std::min({static_cast<int>(in.word()) % (limit + 1), innerSamplesLeft / factorBefore, 8192});
                const bool limited = limiter->getValue() >= 0.5f;
                buffer.setSize(2, n, false, false, true);
                buffer.clear();
                // Events past the block's end stay out, as a host sends them.
                juce::MidiBuffer blockMidi;
                for (const auto event : midi)
                    if (event.samplePosition < std::max(n, 1))
                        blockMidi.addEvent(event.getMessage(), event.samplePosition);
                midi.clear();
                processor.processBlock(buffer, blockMidi);
                // A block that changes the quality counts at the higher factor.
                const auto factor = std::max(factorBefore, processor.osFactorShown.load());
                innerSamplesLeft -= std::max(n, 1) * factor;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const auto x = buffer.getSample(ch, i);
                        if (!std::isfinite(x))
                            qvp::fuzz::fail("a non-finite sample left the processor");
                        if (limited && std::abs(x) > 1.0f)
                            qvp::fuzz::fail("a sample above 0 dBFS left the processor with the limiter on");
                    }
                break;
            }
        }
    }
    return 0;
}
