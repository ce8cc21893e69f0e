// Compiled into every program that links the editor library: the
// processor's virtual table refers to createEditor from inside the processor
// library, which the linker reads after the editor library.
#include "processor/PluginProcessor.h"
#include "ui/PluginEditor.h"

juce::AudioProcessorEditor* qvp::Processor::createEditor()
{
    return new Editor(*this);
}
