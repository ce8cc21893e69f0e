// Compiled into the parameters library so that it always has a source.
#include <juce_core/juce_core.h>
