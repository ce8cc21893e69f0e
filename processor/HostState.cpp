#include "processor/HostState.h"
#include "parameters/UntrustedXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace qvp
{

namespace
{

const juce::Identifier paramType{"PARAM"};
const juce::Identifier otherSlotType{"AB_OTHER"};
const juce::Identifier otherSlotValueType{"V"};
const juce::Identifier idKey{"id"};
const juce::Identifier valueKey{"value"};

uint32_t readLittleEndian32(const unsigned char* bytes) noexcept
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* text, size_t length) noexcept
{
    size_t i = 0;
    while (i < length)
    {
        const uint32_t lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        uint32_t codePoint = 0, smallest = 0;
        if ((lead & 0xe0) == 0xc0)
            extra = 1, codePoint = lead & 0x1f, smallest = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            extra = 2, codePoint = lead & 0x0f, smallest = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            extra = 3, codePoint = lead & 0x07, smallest = 0x10000;
        else
            return false;

        if (length - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const uint32_t next = text[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3f);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

bool readStoredFlag(const juce::var& value)
{
    const auto text = value.toString().trim();
    if (text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes"))
        return true;
    const auto number = readStoredNumber(value);
    return number != 0.0 && !std::isnan(number);
}

// Counts what the framework's writer writes and the lines it ends, keeping
// none of it.
class WrittenSize : public juce::OutputStream
{
  public:
    size_t bytes = 0;
    size_t lines = 0;

    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64>(bytes); }

    bool write(const void* data, size_t size) override
    {
        const auto* text = static_cast<const char*>(data);
        lines += static_cast<size_t>(std::count(text, text + size, '\n'));
        bytes += size;
        return true;
    }

    bool writeRepeatedByte(juce::uint8 byte, size_t count) override
    {
        if (byte == '\n')
            lines += count;
        bytes += count;
        return true;
    }
};

// What an entry adds to a save as a child of the root: the writer's text for
// it alone, which ends with one line end, and two spaces of indentation on
// each line it takes.
size_t writtenShare(const juce::ValueTree& entry)
{
    WrittenSize size;
    entry.createXml()->writeTo(size, juce::XmlElement::TextFormat().withoutHeader());
    return size.bytes + 2 * size.lines;
}

// The running total of what a restore keeps without reading it. Once a piece
// would pass the total, nothing after it is kept.
class KeptTotal
{
  public:
    bool isFull() const { return full; }

    bool take(size_t share)
    {
        if (full || share > maxKeptBytes - used)
        {
            full = true;
            return false;
        }
        used += share;
        return true;
    }

  private:
    size_t used = 0;
    bool full = false;
};

bool isLongerThan(const juce::String& text, int characters)
{
    const auto limit = static_cast<size_t>(characters);
    return text.getCharPointer().lengthUpTo(limit + 1) > limit;
}

bool isKeptAttribute(const juce::String& name, const juce::String& value)
{
    return !isLongerThan(name, maxKeptNameLength) && !isLongerThan(value, maxKeptValueLength);
}

// An entry that names a parameter, flat: its tag (PARAM when the tag is too
// long to keep), its id and value, and those of its other attributes that
// are kept. Each of those is charged as an entry of the same tag holding it
// alone, which is more than its text plus the line end and indentation it
// can add when the list wraps. Room stays for a value the restore adds.
juce::ValueTree keptParameterEntry(const juce::XmlElement& element, KeptTotal& total)
{
    constexpr int maxOtherAttributes = UntrustedXmlLimits{}.maxAttributes - 2;
    const auto& tag = element.getTagName();
    juce::ValueTree entry{isLongerThan(tag, maxKeptNameLength) ? paramType : juce::Identifier{tag}};
    int others = 0;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto& name = element.getAttributeName(i);
        const auto& value = element.getAttributeValue(i);
        if (name == idKey.toString() || name == valueKey.toString())
        {
            entry.setProperty(name, value, nullptr);
            continue;
        }
        if (name.isEmpty() || others == maxOtherAttributes || !isKeptAttribute(name, value) || total.isFull())
            continue;

        juce::ValueTree alone{entry.getType()};
        alone.setProperty(name, value, nullptr);
        if (total.take(writtenShare(alone)))
        {
            entry.setProperty(name, value, nullptr);
            ++others;
        }
    }
    return entry;
}

// An entry that names no parameter, flat, or nothing when a name or value is
// too long to keep or its share would pass the total.
juce::ValueTree keptUnknownEntry(const juce::XmlElement& element, KeptTotal& total)
{
    if (total.isFull() || isLongerThan(element.getTagName(), maxKeptNameLength))
        return {};

    juce::ValueTree entry{element.getTagName()};
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto& name = element.getAttributeName(i);
        const auto& value = element.getAttributeValue(i);
        if (!isKeptAttribute(name, value))
            return {};
        if (name.isNotEmpty())
            entry.setProperty(name, value, nullptr);
    }
    return total.take(writtenShare(entry)) ? entry : juce::ValueTree{};
}

// The root attributes a restore reads.
const char* const ownRootAttributes[] = {"presetName", "presetCategory", "presetDirty", "uiScale", "abSlot"};

// Element types are case-sensitive, as the tree's types are; the framework's
// own tag test ignores case (and asserts on a mismatch in debug builds).
bool isOfType(const juce::XmlElement& element, const juce::Identifier& type)
{
    return element.getTagName() == type.toString();
}

juce::String idOf(const juce::XmlElement& element)
{
    return element.getStringAttribute(idKey);
}

} // namespace

double readStoredNumber(const juce::var& value)
{
    return value.isString() ? readLeadingNumber(value.toString()) : static_cast<double>(value);
}

void writeStateBlob(const juce::XmlElement& document, juce::MemoryBlock& block)
{
    block.reset();
    {
        juce::MemoryOutputStream out{block, false};
        out.writeInt(static_cast<int>(stateBlobMagic));
        out.writeInt(0); // length, written below
        document.writeTo(out);
        out.writeByte(0);
    }

    const auto length = static_cast<uint32_t>(block.getSize() - 9);
    auto* bytes = static_cast<unsigned char*>(block.getData());
    for (int k = 0; k < 4; ++k)
        bytes[4 + k] = static_cast<unsigned char>(length >> (8 * k));
}

std::unique_ptr<juce::XmlElement> readStateBlob(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const unsigned char*>(data);
    if (readLittleEndian32(bytes) != stateBlobMagic)
        return {};

    // The text is what the frame holds of the stated length, up to its first
    // zero byte; a host that trims the closing zero loses nothing.
    const auto length = static_cast<int32_t>(readLittleEndian32(bytes + 4));
    if (length <= 0)
        return {};
    const auto available = std::min(static_cast<size_t>(length), static_cast<size_t>(sizeInBytes) - 8);
    if (available > maxStateTextBytes)
        return {};
    const auto* text = bytes + 8;
    const auto* zero = std::memchr(text, 0, available);
    const auto textLength = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - text)
                                            : available;

    if (textLength == 0 || !isValidUtf8(text, textLength))
        return {};

    UntrustedXmlLimits limits;
    limits.maxNesting = maxStateNesting;
    limits.maxElements = maxStateElements;
    return parseUntrustedXml(text, textLength, limits);
}

std::optional<RestoredState> readState(const juce::XmlElement& document, const juce::Identifier& treeType,
                                       const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    if (!document.getTagName().equalsIgnoreCase(treeType.toString()))
        return std::nullopt;

    std::map<juce::String, int> parameterIndex;
    std::vector<juce::RangedAudioParameter*> ranged;
    for (auto* parameter : parameters)
    {
        auto* withRange = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ranged.push_back(withRange);
        if (withRange != nullptr)
            parameterIndex.emplace(withRange->getParameterID(), static_cast<int>(ranged.size()) - 1);
    }

    // Which children survive. Of the entries naming a parameter, whatever
    // their tag, the first PARAM one survives, or the first one of any tag
    // when there is no PARAM; of other PARAM entries the first of each ID;
    // the first AB_OTHER is taken out as the other slot, later ones are dropped.
    std::vector<const juce::XmlElement*> children;
    for (const auto* child : document.getChildIterator())
        if (!child->isTextElement() && child->getTagName().isNotEmpty())
            children.push_back(child);

    std::vector<const juce::XmlElement*> entryFor(ranged.size(), nullptr);
    const juce::XmlElement* otherSlotElement = nullptr;
    for (const auto* child : children)
    {
        if (isOfType(*child, otherSlotType))
        {
            if (otherSlotElement == nullptr)
                otherSlotElement = child;
            continue;
        }
        const auto found = parameterIndex.find(idOf(*child));
        if (found == parameterIndex.end())
            continue;
        auto& entry = entryFor[static_cast<size_t>(found->second)];
        if (entry == nullptr ||
            (isOfType(*child, paramType) && !isOfType(*entry, paramType)))
            entry = child;
    }

    // The root's own attributes are read here and written anew by every
    // save; the tree carries none of them, nor any other.
    juce::ValueTree root{treeType};
    for (const auto* name : ownRootAttributes)
        if (document.hasAttribute(name))
            root.setProperty(name, document.getStringAttribute(name), nullptr);

    RestoredState state;
    state.tree = juce::ValueTree{treeType};

    // Entries naming no parameter are kept, so that a later version's state
    // survives a round through this one, but only so many and only flat:
    // every save carries them again, and what is saved must restore.
    std::set<juce::String> otherParamIds;
    int unknownEntries = 0;
    KeptTotal kept;
    std::vector<juce::ValueTree> entryTrees(ranged.size());
    for (const auto* child : children)
    {
        if (isOfType(*child, otherSlotType))
            continue;

        const auto id = idOf(*child);
        if (const auto found = parameterIndex.find(id); found != parameterIndex.end())
        {
            const auto index = static_cast<size_t>(found->second);
            if (entryFor[index] != child)
                continue;
            entryTrees[index] = keptParameterEntry(*child, kept);
            state.tree.appendChild(entryTrees[index], nullptr);
            continue;
        }

        if (unknownEntries == maxKeptUnknownEntries ||
            (isOfType(*child, paramType) && !otherParamIds.insert(id).second))
            continue;
        if (auto entry = keptUnknownEntry(*child, kept); entry.isValid())
        {
            ++unknownEntries;
            state.tree.appendChild(entry, nullptr);
        }
    }

    // Every parameter ends with one finite entry inside its plain range;
    // clamping happens in double so that huge numbers reach the range's end.
    for (size_t i = 0; i < ranged.size(); ++i)
    {
        const auto* parameter = ranged[i];
        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto fallback = static_cast<double>(range.convertFrom0to1(parameter->getDefaultValue()));
        auto& entry = entryTrees[i];
        if (!entry.isValid())
        {
            entry = juce::ValueTree{paramType};
            entry.setProperty(idKey, parameter->getParameterID(), nullptr);
            state.tree.appendChild(entry, nullptr);
        }

        const auto stored = entry.hasProperty(valueKey) ? readStoredNumber(entry[valueKey]) : fallback;
        const auto value = std::isfinite(stored) ? juce::jlimit(static_cast<double>(range.start),
                                                                static_cast<double>(range.end), stored)
                                                 : fallback;
        entry.setProperty(valueKey, static_cast<float>(value), nullptr);
    }

    state.presetName = root.getProperty("presetName", "Init").toString().substring(0, maxPresetTextLength);
    state.presetCategory = root.getProperty("presetCategory", "Init").toString().substring(0, maxPresetTextLength);
    state.presetDirty = root.hasProperty("presetDirty") && readStoredFlag(root["presetDirty"]);

    if (const auto scale = root.hasProperty("uiScale") ? floatOrInfinity(readStoredNumber(root["uiScale"])) : 0.8f;
        std::isfinite(scale))
        state.uiScale = juce::jlimit(0.5f, 2.0f, scale);

    state.abSlot = root.hasProperty("abSlot") && readStoredNumber(root["abSlot"]) >= 1.0 ? 1 : 0;

    if (otherSlotElement != nullptr)
    {
        std::map<juce::String, const juce::XmlElement*> stored;
        for (const auto* v : otherSlotElement->getChildIterator())
            if (isOfType(*v, otherSlotValueType))
                stored.emplace(idOf(*v), v);

        state.otherSlot.reserve(ranged.size());
        for (const auto* parameter : ranged)
        {
            auto value = parameter != nullptr ? parameter->getDefaultValue() : 0.0f;
            if (parameter != nullptr)
                if (const auto found = stored.find(parameter->getParameterID());
                    found != stored.end() && found->second->hasAttribute(valueKey.toString()))
                    if (const auto v = floatOrInfinity(readStoredNumber(found->second->getStringAttribute(valueKey)));
                        std::isfinite(v))
                        value = juce::jlimit(0.0f, 1.0f, v);
            state.otherSlot.push_back(value);
        }
    }

    return state;
}

} // namespace qvp
