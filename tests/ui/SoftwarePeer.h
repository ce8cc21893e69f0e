#pragma once
// A desktop window with no window system behind it: its peer gathers the
// areas the components ask to repaint, in physical pixels, and paints them
// on demand the way the Linux peer does: one pass with the gathered areas as
// the clip into a software image as large as their bounds, each area cleared
// first. The painted areas are then copied into `screen`, the picture the
// window would show, so a run of partial repaints can be compared with one
// painting of the whole window. The framework's gradients come out a step
// different when painted from another origin; for such comparisons
// `paintAtWindowOrigin` paints every pass into an image of the whole window.
#include <juce_gui_basics/juce_gui_basics.h>

namespace qvp::test
{

class SoftwarePeer final : public juce::ComponentPeer
{
  public:
    SoftwarePeer(juce::Component& c, int windowStyle, double physicalScale, juce::Image::PixelFormat format)
        : juce::ComponentPeer(c, windowStyle), scale(physicalScale), pixelFormat(format),
          bounds(c.getBounds())
    {
    }

    // Paints what was asked since the last call; false when nothing was.
    bool paintPending()
    {
        const auto regions = pending;
        pending.clear();
        auto total = regions.getBounds();
        if (total.isEmpty())
            return false;
        if (paintAtWindowOrigin)
            total = physicalSize();
        if (work.isNull() || work.getWidth() < total.getWidth() || work.getHeight() < total.getHeight())
            work = juce::Image(pixelFormat, (total.getWidth() + 31) & ~31, (total.getHeight() + 31) & ~31, false,
                               juce::SoftwareImageType());
        juce::RectangleList<int> clip(regions);
        clip.offsetAll(-total.getX(), -total.getY());
        if (pixelFormat == juce::Image::ARGB)
            for (const auto& r : regions)
                work.clear(r - total.getPosition());
        {
            auto context = getComponent().getLookAndFeel().createGraphicsContext(work, -total.getPosition(), clip);
            context->addTransform(juce::AffineTransform::scale((float)scale));
            handlePaint(*context);
        }
        paintedAreas.push_back(regions);
        if (keepScreen)
        {
            juce::Graphics g(screen);
            for (const auto& r : regions)
            {
                g.saveState();
                g.reduceClipRegion(r);
                g.setOpacity(1.0f);
                g.drawImageAt(work, total.getX(), total.getY());
                g.restoreState();
            }
        }
        return true;
    }

    // Marks the whole window for repainting.
    void repaintAll() { repaint(getComponent().getLocalBounds()); }

    juce::Rectangle<int> physicalSize() const
    {
        return (juce::Rectangle<int>(bounds.getWidth(), bounds.getHeight()) * scale);
    }

    // The picture the window shows, kept when `keepScreen` is set.
    void startScreen()
    {
        keepScreen = true;
        paintAtWindowOrigin = true;
        const auto size = physicalSize();
        screen = juce::Image(juce::Image::ARGB, size.getWidth(), size.getHeight(), true, juce::SoftwareImageType());
    }

    const double scale;
    const juce::Image::PixelFormat pixelFormat;
    juce::RectangleList<int> pending;
    std::vector<juce::RectangleList<int>> paintedAreas;
    juce::Image work;
    juce::Image screen;
    bool keepScreen = false;
    bool paintAtWindowOrigin = false;

    // juce::ComponentPeer
    void repaint(const juce::Rectangle<int>& area) override { pending.add(area * scale); }
    void performAnyPendingRepaintsNow() override { paintPending(); }
    void* getNativeHandle() const override { return nullptr; }
    void setVisible(bool) override {}
    void setTitle(const juce::String&) override {}
    void setBounds(const juce::Rectangle<int>& newBounds, bool) override
    {
        const bool resized = newBounds.getWidth() != bounds.getWidth() || newBounds.getHeight() != bounds.getHeight();
        bounds = newBounds;
        if (resized)
            handleMovedOrResized();
    }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal(juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal(juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised(bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen(bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon(const juce::Image&) override {}
    bool contains(juce::Point<int> p, bool) const override
    {
        return juce::Rectangle<int>(bounds.getWidth(), bounds.getHeight()).contains(p);
    }
    juce::ComponentPeer::OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop(bool) override { return false; }
    void toFront(bool) override {}
    void toBehind(juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void textInputRequired(juce::Point<int>, juce::TextInputTarget&) override {}
    void setAlpha(float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }

  private:
    juce::Rectangle<int> bounds;
};

// A top-level component that sits on a SoftwarePeer: put the editor inside,
// then call show().
class SoftwareWindow final : public juce::Component
{
  public:
    explicit SoftwareWindow(double physicalScale, juce::Image::PixelFormat format = juce::Image::ARGB)
        : scale(physicalScale), pixelFormat(format)
    {
    }
    void holdEditor(juce::Component* editor)
    {
        addAndMakeVisible(editor);
        setSize(editor->getWidth(), editor->getHeight());
    }

    SoftwarePeer& show()
    {
        setVisible(true);
        addToDesktop(0);
        return *dynamic_cast<SoftwarePeer*>(getPeer());
    }

    SoftwarePeer& peer() { return *dynamic_cast<SoftwarePeer*>(getPeer()); }

    juce::ComponentPeer* createNewPeer(int styleFlags, void*) override
    {
        return new SoftwarePeer(*this, styleFlags, scale, pixelFormat);
    }

  private:
    const double scale;
    const juce::Image::PixelFormat pixelFormat;
};

} // namespace qvp::test
