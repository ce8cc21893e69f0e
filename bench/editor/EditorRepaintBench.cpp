// What it costs to watch the editor: thread CPU of one full repaint and of
// the repaints of one 33 ms refresh tick while a note plays, painted as the
// Linux peer paints (the gathered areas in one pass into a software image).
// Run it on a display (xvfb-run -a) like the editor tests.
//
//   Time      thread CPU of the painting alone
//   refresh   thread CPU of the refresh that asked for the repaints
//   painted   share of the window's pixels repainted per tick
#include "processor/PluginProcessor.h"
#include "tests/ui/SoftwarePeer.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <iterator>
#include <memory>

namespace
{
using qvp::test::SoftwarePeer;
using qvp::test::SoftwareWindow;

double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int tickMs = 33;

// The processor at 48 kHz with its editor open at one scale on a software
// window, its audio rendered on the calling thread between ticks.
struct Rig
{
    explicit Rig(float editorScale) : window(1.0)
    {
        processor.uiScale.store(editorScale);
        processor.prepareToPlay(sampleRate, blockSize);
        editor.reset(dynamic_cast<qvp::Editor*>(processor.createEditor()));
        window.holdEditor(editor.get());
        peer = &window.show();
        buffer.setSize(2, blockSize);
    }
    ~Rig()
    {
        window.removeFromDesktop();
        window.removeChildComponent(editor.get());
        editor.reset();
    }

    qvp::ui::Content& content() { return editor->content; }

    // Renders the audio of `ms` milliseconds in host blocks.
    void play(int ms)
    {
        owed += sampleRate * ms / 1000.0;
        while (owed >= blockSize)
        {
            buffer.clear();
            midi.clear();
            processor.processBlock(buffer, midi);
            owed -= blockSize;
        }
    }

    // One refresh tick: audio, the refresh, the painting.
    void tick()
    {
        play(tickMs);
        content().refreshNow();
        peer->paintPending();
    }

    double windowPixels() const
    {
        const auto r = peer->physicalSize();
        return (double)r.getWidth() * (double)r.getHeight();
    }

    static double pixelsOf(const juce::RectangleList<int>& list)
    {
        double sum = 0.0;
        for (const auto& r : list)
            sum += (double)r.getWidth() * (double)r.getHeight();
        return sum;
    }

    qvp::Processor processor;
    std::unique_ptr<qvp::Editor> editor;
    SoftwareWindow window;
    SoftwarePeer* peer = nullptr;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double owed = 0.0;
};

float scaleOf(const benchmark::State& state)
{
    return (float)state.range(0) / 100.0f;
}

// Presses a key of the on-screen keyboard (0..12) as the mouse does.
void press(qvp::ui::Keyboard& keyboard, int key, bool down)
{
    const auto at = keyboard.keyRects[(size_t)key].getCentre().translated(0.0f, 40.0f);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at,
                             juce::ModifierKeys(down ? juce::ModifierKeys::leftButtonModifier : 0), 0.0f, 0.0f,
                             0.0f, 0.0f, 0.0f, &keyboard, &keyboard, now, at, now, 1, false);
    if (down)
        keyboard.mouseDown(e);
    else
        keyboard.mouseUp(e);
}

// Loads a factory preset by name.
void loadPreset(Rig& rig, const juce::String& name)
{
    auto& manager = rig.processor.presetManager;
    for (int i = 0; i < manager.getNumPresets(); ++i)
        if (manager.getPresets()[(size_t)i].name == name)
        {
            manager.load(i);
            return;
        }
}

// "Triple Stack" with a note held on the keyboard, the voices settled and
// every cache warm.
void holdNote(Rig& rig)
{
    loadPreset(rig, "Triple Stack");
    press(rig.content().keyboard, 4, true);
    for (int i = 0; i < 30; ++i)
        rig.tick();
}

void FullRepaint(benchmark::State& state)
{
    Rig rig(scaleOf(state));
    holdNote(rig);
    for (auto _ : state)
    {
        rig.peer->repaintAll();
        const double t0 = threadSeconds();
        rig.peer->paintPending();
        state.SetIterationTime(threadSeconds() - t0);
    }
}

// Ticks while a line plays on the on-screen keyboard: every `ticksPerNote`
// ticks the mouse moves the note to the next key (0 keeps one note held).
// Each iteration is one tick: the mouse, 33 ms of audio, the refresh, then
// the painting of everything they asked to repaint.
void runTicks(benchmark::State& state, int ticksPerNote)
{
    Rig rig(scaleOf(state));
    holdNote(rig);
    static constexpr int line[] = {4, 7, 11, 7};
    size_t step = 0;
    int tick = 0;
    double refresh = 0.0, painted = 0.0;
    for (auto _ : state)
    {
        rig.peer->paintedAreas.clear();
        const double t0 = threadSeconds();
        if (ticksPerNote > 0 && ++tick % ticksPerNote == 0)
        {
            press(rig.content().keyboard, line[step], false);
            step = (step + 1) % std::size(line);
            press(rig.content().keyboard, line[step], true);
        }
        const double t1 = threadSeconds();
        rig.play(tickMs);
        const double t2 = threadSeconds();
        rig.content().refreshNow();
        const double t3 = threadSeconds();
        rig.peer->paintPending();
        state.SetIterationTime(threadSeconds() - t3);
        refresh += (t1 - t0) + (t3 - t2);
        for (const auto& areas : rig.peer->paintedAreas)
            painted += Rig::pixelsOf(areas);
    }
    const auto n = (double)state.iterations();
    state.counters["refresh_ms"] = 1000.0 * refresh / n;
    state.counters["painted_%"] = 100.0 * painted / n / rig.windowPixels();
}

// One note held: the meters, the low-end view and the filter display move.
void HeldNoteTick(benchmark::State& state)
{
    runTicks(state, 0);
}

// A line of eighth notes at 120 BPM (a new key every 8 ticks), per tick.
void PlayingTick(benchmark::State& state)
{
    runTicks(state, 8);
}

// The tick in which the note moves to another key.
void NoteChangeTick(benchmark::State& state)
{
    runTicks(state, 1);
}

BENCHMARK(FullRepaint)->Arg(80)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(HeldNoteTick)->Arg(80)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PlayingTick)->Arg(80)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(NoteChangeTick)->Arg(80)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
