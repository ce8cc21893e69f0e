#include "parameters/UserPresetFile.h"
#include "parameters/Presets.h"
#include "parameters/UntrustedXml.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvp
{

namespace
{

bool isRegularMode(const struct stat& info)
{
    return S_ISREG(info.st_mode);
}

// Reads at most maxUserPresetFileBytes from a regular file. The size check
// is repeated on the open descriptor and while reading, so a file swapped or
// grown after the first look is still refused.
std::optional<juce::MemoryBlock> readSmallRegularFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return std::nullopt;

    struct stat info {};
    if (::stat(path.toRawUTF8(), &info) != 0 || ! isRegularMode(info) || info.st_size > maxUserPresetFileBytes)
        return std::nullopt;

    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::optional<juce::MemoryBlock> result;

    if (::fstat(fd, &info) == 0 && isRegularMode(info) && info.st_size <= maxUserPresetFileBytes)
    {
        juce::MemoryBlock data(static_cast<size_t>(maxUserPresetFileBytes) + 1);
        size_t total = 0;
        bool failed = false;

        while (total < data.getSize())
        {
            const auto got = ::read(fd, static_cast<char*>(data.getData()) + total, data.getSize() - total);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failed = true;
            if (got <= 0)
                break;
            total += static_cast<size_t>(got);
        }

        if (! failed && total <= static_cast<size_t>(maxUserPresetFileBytes))
        {
            data.setSize(total);
            result = std::move(data);
        }
    }

    ::close(fd);
    return result;
}

// Preset files nest two levels. Unlike a host's blob, a file may end in an
// unfinished comment after its root: the reader stops at the root's end.
UntrustedXmlLimits presetXmlLimits()
{
    UntrustedXmlLimits limits;
    limits.maxNesting = 32;
    limits.readPastRoot = false;
    return limits;
}

bool hasUtf16Mark(const juce::uint8* bytes, size_t size)
{
    return size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe));
}

} // namespace

bool isRegularFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && isRegularMode(info);
}

bool canOpenForReading(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<PresetValues> parseUserPresetData(const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*>(data);
    if (bytes == nullptr || size == 0)
        return std::nullopt;

    // UTF-16 with a byte-order mark, as the framework's readers accept it,
    // otherwise well-formed UTF-8 without NUL bytes.
    if (!hasUtf16Mark(bytes, size) &&
        (std::memchr(bytes, 0, size) != nullptr ||
         !juce::CharPointer_UTF8::isValidString(static_cast<const char*>(data), static_cast<int>(size))))
        return std::nullopt;

    const auto root = parseUntrustedXml(bytes, size, presetXmlLimits());
    if (root == nullptr || !root->getTagName().equalsIgnoreCase("QuorvelPreset"))
        return std::nullopt;

    PresetValues values;
    for (const auto* child : root->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase("P"))
            continue;
        const auto value = child->hasAttribute("v") ? readLeadingNumber(child->getStringAttribute("v")) : 0.0;
        values.emplace_back(child->getStringAttribute("id"), floatOrInfinity(value));
    }
    return values;
}

std::optional<PresetValues> parseUserPresetText(const juce::String& text)
{
    return parseUserPresetData(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

std::optional<PresetValues> readUserPresetFile(const juce::File& file)
{
    const auto data = readSmallRegularFile(file);
    if (!data)
        return std::nullopt;
    return parseUserPresetData(data->getData(), data->getSize());
}

juce::File PresetManager::getUserFolder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable("QVP_PRESET_DIR", {});

    if (configured.isNotEmpty())
    {
        if (configured.startsWithChar('/'))
            return juce::File(configured);

        // Relative to the working directory, as a shell would take it; the
        // leading "./" keeps a name such as "~presets" from being read as
        // the home folder.
        return juce::File::getCurrentWorkingDirectory().getChildFile("./" + configured);
    }

    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
        .getChildFile("QuorvelPro")
        .getChildFile("Presets");
}

juce::String PresetManager::cleanFileName(const juce::String& name)
{
    juce::String withoutControls;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && ! (c >= 0x7f && c <= 0x9f))
            withoutControls += juce::String::charToString(c);
    }

    auto cleaned = juce::File::createLegalFileName(withoutControls.trim());

    // Trimming can expose a dot and removing dots can expose white space,
    // so repeat until the name is stable.
    for (;;)
    {
        auto next = cleaned.trim();
        while (next.startsWithChar('.'))
            next = next.substring(1);
        next = next.substring(0, 60).trim();

        if (next == cleaned)
            return cleaned;
        cleaned = next;
    }
}

} // namespace qvp
