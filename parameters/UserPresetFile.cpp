#include "parameters/UserPresetFile.h"
#include "parameters/Presets.h"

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

// Turns file bytes into text: UTF-16 with a byte-order mark as the
// framework's own readers accept it, otherwise well-formed UTF-8 without
// NUL bytes.
std::optional<juce::String> decodeText(const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*>(data.getData());
    const auto size = data.getSize();

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian(bytes)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian(bytes)))
        return juce::String::createStringFromData(bytes, static_cast<int>(size));

    if (size == 0 || std::memchr(bytes, 0, size) != nullptr)
        return std::nullopt;

    const auto* chars = static_cast<const char*>(data.getData());
    if (! juce::CharPointer_UTF8::isValidString(chars, static_cast<int>(size)))
        return std::nullopt;

    return juce::String::createStringFromData(bytes, static_cast<int>(size));
}

// How deep the elements of a document nest, counted without building it;
// used to keep a hostile file from driving the recursive reader into the
// stack's end. Comments, CDATA sections, processing instructions and quoted
// attribute values are skipped; the result is an upper bound.
int elementDepth(const juce::String& text, int limit)
{
    auto p = text.getCharPointer();
    int depth = 0;
    int deepest = 0;

    auto skipPast = [&p](const char* terminator) {
        const auto found = p.indexOf(juce::CharPointer_ASCII(terminator));
        if (found < 0)
        {
            p = p.findTerminatingNull();
            return;
        }
        p += found + static_cast<int>(std::strlen(terminator));
    };

    while (! p.isEmpty() && deepest <= limit)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (p.compareUpTo(juce::CharPointer_ASCII("<!--"), 4) == 0)
            skipPast("-->");
        else if (p.compareUpTo(juce::CharPointer_ASCII("<![CDATA["), 9) == 0)
            skipPast("]]>");
        else if (p.compareUpTo(juce::CharPointer_ASCII("<?"), 2) == 0)
            skipPast("?>");
        else if (p.compareUpTo(juce::CharPointer_ASCII("</"), 2) == 0)
        {
            depth = juce::jmax(0, depth - 1);
            skipPast(">");
        }
        else
        {
            // A start tag: find its end outside quoted values.
            ++p;
            juce::juce_wchar quote = 0, last = 0;
            while (! p.isEmpty())
            {
                const auto c = p.getAndAdvance();
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
                last = c;
            }
            if (last != '/')
                deepest = juce::jmax(deepest, ++depth);
        }
    }

    return deepest;
}

constexpr int maxElementDepth = 32;

} // namespace

bool isRegularFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && isRegularMode(info);
}

std::optional<PresetValues> parseUserPresetText(const juce::String& text)
{
    // A document type declaration is the door to external entities and
    // entity expansion; preset files never carry one.
    if (text.containsIgnoreCase("<!DOCTYPE"))
        return std::nullopt;

    if (elementDepth(text, maxElementDepth) > maxElementDepth)
        return std::nullopt;

    // The reader forgives a document cut off inside its root's start tag;
    // a complete document always ends with a closing '>'.
    if (! text.trimEnd().endsWithChar('>'))
        return std::nullopt;

    // Parsed from a string, the reader has no input source, so it cannot
    // open any other file.
    juce::XmlDocument document(text);
    const auto root = document.getDocumentElement();
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase("QuorvelPreset"))
        return std::nullopt;

    PresetValues values;
    for (const auto* child : root->getChildIterator())
    {
        if (child->isTextElement() || ! child->getTagName().equalsIgnoreCase("P"))
            continue;

        double value = 0.0;
        if (child->hasAttribute("v"))
        {
            const auto written = child->getStringAttribute("v");
            auto number = written.getCharPointer();
            value = juce::CharacterFunctions::readDoubleValue(number);
        }
        values.emplace_back(child->getStringAttribute("id"), static_cast<float>(value));
    }
    return values;
}

std::optional<PresetValues> readUserPresetFile(const juce::File& file)
{
    const auto data = readSmallRegularFile(file);
    if (! data)
        return std::nullopt;

    const auto text = decodeText(*data);
    if (! text)
        return std::nullopt;

    return parseUserPresetText(*text);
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
