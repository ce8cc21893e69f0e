#pragma once

#include "ui/Content.h"
#include "ui/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qvp
{

class Processor;

// The plug-in's editor window: holds the look and the fixed-size content,
// scales the content to the window and remembers the scale in the processor.
class Editor : public juce::AudioProcessorEditor
{
  public:
    explicit Editor(Processor& processor);
    ~Editor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Resizes the window to the layout times a scale clamped to 0.5..2.0.
    void applyScale(float scale);

    static constexpr float minScale = 0.5f;
    static constexpr float maxScale = 2.0f;

    // Tells the processor, last of all, that the editor is gone, so an edit
    // gesture the closing window left open becomes a normal step.
    struct ClosingNotice
    {
        Processor& processor;
        ~ClosingNotice();
    };

    Processor& processor;
    ClosingNotice closingNotice;
    ui::Look look;
    ui::Content content;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Editor)
};

} // namespace qvp
