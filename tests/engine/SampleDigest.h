#pragma once
// A hash of every sample's bits, FNV-1a over each sample's bytes: two renders
// with the same hash hold the same samples bit for bit. The pinned digest
// tables and the benchmark scenarios' digests (tools/digests.sh) use it.
#include <cstdint>
#include <cstring>

namespace qvp::test
{

struct SampleDigest
{
    std::uint64_t value = 1469598103934665603ull;

    template <typename Sample>
    void add(Sample sample) noexcept
    {
        unsigned char bytes[sizeof(Sample)];
        std::memcpy(bytes, &sample, sizeof(Sample));
        for (unsigned char b : bytes)
            value = (value ^ b) * 1099511628211ull;
    }
};

} // namespace qvp::test
