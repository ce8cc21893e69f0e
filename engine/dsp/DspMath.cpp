// Keeps the engine library non-empty while most of it is header-only.
#include "engine/dsp/DspMath.h"
