#pragma once

#include "engine/simd/SimdPath.h"

#include <utility>

namespace qvp::test
{

// block.process(tag, args...) with the tag of a path chosen at run time, as
// the engine passes it.
template <class Block, class... Args>
decltype(auto) processOnPath(SimdPath path, Block& block, Args&&... args)
{
    return withSimdPath(
        path, [&](auto tag) -> decltype(auto) { return block.process(tag, std::forward<Args>(args)...); });
}

// The same on the path this process chose (the engine tests run again with
// QVP_SIMD=plain).
template <class Block, class... Args> decltype(auto) processOnChosenPath(Block& block, Args&&... args)
{
    return processOnPath(chosenSimdPath(), block, std::forward<Args>(args)...);
}

// block.processRun(tag, args...) on the chosen path.
template <class Block, class... Args> decltype(auto) processRunOnChosenPath(Block& block, Args&&... args)
{
    return withSimdPath(chosenSimdPath(),
                        [&](auto tag) -> decltype(auto)
                        { return block.processRun(tag, std::forward<Args>(args)...); });
}

} // namespace qvp::test
