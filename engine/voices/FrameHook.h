#pragma once

namespace qvp
{

// Work that a voice runs after each of its inner samples: another voice's
// inner samples, so that the two voices' filter recursions, which do not
// depend on each other, overlap in the processor instead of running one
// after the other.
struct FrameHook
{
    virtual void frame() noexcept = 0;

  protected:
    ~FrameHook() = default;
};

} // namespace qvp
