// The built LV2 bundle as a lilv-based host (jalv, Ardour, Carla) sees and
// plays it, with no framework code on the host side.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Maps each URI to a number the first time it is seen, counting up from 1 in the order met, and
// gives back the same number on any later request: mapping "a", "b", "a" yields 1, 2, 1. Zero is
// never handed out. The plug-in and the test both map through this one table.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    // The handle is this object's address, so the table must stay where it is while an instance
    // holds the feature. emplace leaves an existing entry alone, so size() + 1 only takes effect
    // when the URI is new.
    LV2_URID_Map feature { this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                              auto& known = static_cast<UridMap*>(h)->ids;
                              return known.emplace(uri, (LV2_URID) known.size() + 1).first->second;
                          } };
    // Goes through the same callback the plug-in receives, so numbers the test compares agree with
    // the plug-in's.
    LV2_URID operator()(const char* uri) { return feature.map(feature.handle, uri); }
};

// The plug-in's own text for each value of its stepped parameters, by ID, as
// the render tool lists them from the processor itself ("values: 0 All | 1 ...").
std::map<std::string, std::map<double, std::string>> pluginValueTexts()
{
    std::map<std::string, std::map<double, std::string>> texts;
    // Runs the render tool and reads its standard output. If the process cannot be started, the
    // map comes back empty, and the tests that use it assert against that.
    FILE* out = popen("\"" QVP_RENDER "\" --params", "r");
    if (out == nullptr)
        return texts;
    char line[4096];
    while (std::fgets(line, sizeof(line), out) != nullptr)
    {
        std::string text(line);
        // Only lines carrying a values list matter; every other line of the listing is skipped.
        const auto values = text.find("  values: ");
        if (values == std::string::npos)
            continue;
        // The ID is the text before the first space of the line. The entry is created before its
        // list is parsed.
        auto& entry = texts[text.substr(0, text.find(' '))];
        // Adding 10 skips "  values: ", and the rest is split into items at each '|'.
        std::stringstream list(text.substr(values + 10));
        for (std::string item; std::getline(list, item, '|');)
        {
            // Each item is a padded "<number> <label>". For " 1 Ch 3 \n", first is 1, space is 2
            // and last is 6, so the key is 1 and the label is "Ch 3". The keys are doubles parsed
            // from text and are later compared with scale-point floats, so they match only where
            // the value is exact.
            const auto first = item.find_first_not_of(' ');
            const auto space = item.find(' ', first);
            const auto last = item.find_last_not_of(" \n");
            entry[std::stod(item.substr(first, space - first))] = item.substr(space + 1, last - space);
        }
    }
    // The tool's exit status is not checked; an empty or partial listing shows up only as missing
    // entries.
    pclose(out);
    return texts;
}

// One instance run as a minimal host (jalv) runs it: the features it offers,
// every port connected, the control ports at their defaults.
class RunningPlugin
{
public:
    // Every instance runs at this fixed rate. run() always processes exactly block frames, and the
    // options below tell the plug-in that 512 is both its largest and its nominal block.
    static constexpr double rate = 48000.0;
    static constexpr int32_t block = 512;

    // Instantiates with the feature list below, then connects every port and activates. If
    // instantiation fails, the constructor returns with instance null and nothing connected, and
    // callers check for that before use.
    RunningPlugin(LilvWorld* world, const LilvPlugin* plugin)
    {
        instance = lilv_plugin_instantiate(plugin, rate, features);
        if (instance == nullptr)
            return;
        const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
        // Holds one control slot per port index, so port i connects to controls[i]. The vector is
        // not resized afterwards, which keeps those addresses valid.
        controls.assign(numPorts, 0.0f);
        std::vector<float> mins(numPorts), maxs(numPorts), defaults(numPorts);
        // Ports without a default come back as NaN, hence the check when the control is set.
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
        LilvNode* inputPort = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* audioPort = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* reportsLatency = lilv_new_uri(world, LV2_CORE__reportsLatency);
        LilvNode* minimumSize = lilv_new_uri(world, LV2_RESIZE_PORT__minimumSize);
        // Reserved so that adding audio buffers never moves the outer vector while earlier buffers
        // are already connected.
        audio.reserve(numPorts);
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            // Ports are sorted by class. An audio port gets its own zeroed buffer of block floats,
            // an atom input shares midiIn, an atom output gets notify, and any other port is
            // treated as a control.
            const bool isInput = lilv_port_is_a(plugin, port, inputPort);
            if (lilv_port_is_a(plugin, port, audioPort))
                lilv_instance_connect_port(instance, i, audio.emplace_back(block, 0.0f).data());
            else if (lilv_port_is_a(plugin, port, atomPort) && isInput)
                lilv_instance_connect_port(instance, i, midiIn);
            else if (lilv_port_is_a(plugin, port, atomPort))
            {
                // The notify output exactly as large as the plug-in asks for.
                LilvNodes* sizes = lilv_port_get_value(plugin, port, minimumSize);
                // Without a declared minimum size, the output gets as much room as the input
                // buffer, 8192 bytes.
                const auto size = sizes != nullptr ? (size_t) lilv_node_as_int(lilv_nodes_get_first(sizes)) : sizeof(midiIn);
                lilv_nodes_free(sizes);
                // The size is rounded up to whole 64-bit words for 8-byte alignment: 9000 bytes
                // give 1125 words and 9001 give 1126 (9008 bytes). notifySize keeps the exact
                // requested size, which run() offers as the capacity.
                notify.assign((size + 7) / 8, 0);
                notifySize = size;
                lilv_instance_connect_port(instance, i, notify.data());
            }
            else
            {
                // Each control starts at its default, or at 0 without one. The latency port is
                // remembered so a test can read what the plug-in writes there.
                controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                if (lilv_port_has_property(plugin, port, reportsLatency))
                    latencyPort = (int) i;
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        // These nodes are only needed to classify the ports.
        for (LilvNode* node : { inputPort, audioPort, atomPort, reportsLatency, minimumSize })
            lilv_node_free(node);
        // Activation comes before any run. clearInput is needed because the zero-filled midiIn is
        // not yet a valid sequence.
        lilv_instance_activate(instance);
        // The forge takes its type numbers from the same map, so forged messages use the plug-in's
        // URIDs.
        lv2_atom_forge_init(&forge, &urids.feature);
        clearInput();
    }

    // Deactivates and then frees, and only if instantiation succeeded. The body runs before the
    // members are destroyed, so buffers, options and the map still exist while the plug-in shuts
    // down.
    ~RunningPlugin()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    // midiIn holds one atom sequence. Both MIDI events and patch messages are written into it.
    LV2_Atom_Sequence* input() { return reinterpret_cast<LV2_Atom_Sequence*>(midiIn); }

    void clearInput()
    {
        // An empty sequence: its size counts only the 8-byte body header, and time unit 0 means
        // frames. Appending events grows atom.size.
        input()->atom = { sizeof(LV2_Atom_Sequence_Body), urids(LV2_ATOM__Sequence) };
        input()->body = { 0, 0 };
    }

    // Runs one block on what the input sequence holds, then empties it.
    void run()
    {
        // Before each block, the output is offered as an atom:Chunk whose size is the room left
        // after the atom header. This is how an LV2 host tells an output its capacity, and the
        // plug-in overwrites it with what it writes.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
        out->atom = { (uint32_t) (notifySize - sizeof(LV2_Atom)), urids(LV2_ATOM__Chunk) };
        lilv_instance_run(instance, block);
        // Empties the input so the same events are not played again in the next block.
        clearInput();
    }

    // Sends a patch:Set of one parameter, as a host's generic controls do.
    void setParameter(const std::string& iri, float value)
    {
        // Rewrites midiIn from the start, replacing any events it holds, so only one parameter can
        // be sent per block, and it must be sent before run(). The result is one event at frame 0
        // carrying a patch:Set object; the pops fill in the frame sizes.
        lv2_atom_forge_set_buffer(&forge, midiIn, sizeof(midiIn));
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, urids(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, urids(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, urids(iri.c_str()));
        lv2_atom_forge_key(&forge, urids(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, value);
        lv2_atom_forge_pop(&forge, &object);
        lv2_atom_forge_pop(&forge, &sequence);
    }

    // The values the last block announced on the notify output (patch:Set of
    // a property with a float), by property URI, in the order sent.
    std::vector<std::pair<std::string, float>> announced()
    {
        // A reverse lookup built from the shared table. Every URID the plug-in mapped is in it; an
        // unknown number would yield "".
        std::map<LV2_URID, std::string> uris;
        for (const auto& [uri, id] : urids.ids)
            uris[id] = uri;
        std::vector<std::pair<std::string, float>> found;
        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(notify.data());
        // If the plug-in wrote nothing, the buffer still holds the Chunk set by run(), and the
        // list stays empty.
        if (out->atom.type != urids(LV2_ATOM__Sequence))
            return found;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != urids(LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != urids(LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, urids(LV2_PATCH__property), &property, urids(LV2_PATCH__value), &value, 0);
            // Only announcements whose property is a URID and whose value is an atom:Float are
            // counted; any other shape is skipped.
            if (property != nullptr && property->type == urids(LV2_ATOM__URID) && value != nullptr && value->type == urids(LV2_ATOM__Float))
                found.emplace_back(uris[((const LV2_Atom_URID*) property)->body], ((const LV2_Atom_Float*) value)->body);
        }
        return found;
    }

    // Hands the plug-in a state as a host restoring its session does.
    bool restoreState(const std::map<std::string, std::string>& values)
    {
        // Carries this object and the values to the retrieve callback. The lambda captures
        // nothing, so it converts to the function pointer restore expects.
        struct Source
        {
            RunningPlugin* self;
            const std::map<std::string, std::string>* values;
        } source { this, &values };
        // For each key the plug-in asks for, finds its URI by scanning the table and then looks up
        // the stored text. Values are handed back as NUL-terminated atom:String, with the size
        // counting the NUL. A key without a value gives nullptr.
        const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            auto& src = *static_cast<Source*>(handle);
            for (const auto& [uri, id] : src.self->urids.ids)
                if (id == key)
                    if (const auto it = src.values->find(uri); it != src.values->end())
                    {
                        *size = it->second.size() + 1;
                        *type = src.self->urids(LV2_ATOM__String);
                        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                        return it->second.c_str();
                    }
            return nullptr;
        };
        const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        // Returns true only when the plug-in has a state interface and restore reports success.
        // Flags are 0, and the same features are passed.
        return state != nullptr && state->restore(lilv_instance_get_handle(instance), retrieve, &source, 0, features) == LV2_STATE_SUCCESS;
    }

    // The state the plug-in hands a host that saves its session: the
    // properties stored through the state interface, by key URI.
    std::map<std::string, std::string> savedState()
    {
        struct Store
        {
            RunningPlugin* self;
            std::map<std::string, std::string> values;
        } store { this, {} };
        // Keeps each value as text, up to its first zero byte or size bytes, whichever comes
        // first, under its key's URI. Type and flags are ignored, and keys not found in the table
        // are dropped while still reporting success.
        const auto storeValue = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) {
            auto& st = *static_cast<Store*>(handle);
            for (const auto& [uri, id] : st.self->urids.ids)
                if (id == key)
                    st.values[uri] = std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
            return LV2_STATE_SUCCESS;
        };
        const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        // Without a state interface the result is empty, which the restore test asserts against.
        if (state != nullptr)
            state->save(lilv_instance_get_handle(instance), storeValue, &store, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        return store.values;
    }

    // The options initialiser below calls urids, so urids must stay declared before options for it
    // to be constructed first.
    UridMap urids;
    LilvInstance* instance = nullptr;
    // One buffer per audio port, block samples each, in port order.
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    // Stays -1 when no port reports latency.
    int latencyPort = -1;
    // Aligned to 8 bytes as atoms require. sizeof gives the capacity both for appending MIDI and
    // for forging.
    alignas(8) uint8_t midiIn[8192] {};
    // Stored as 64-bit words for alignment; notifySize is the capacity in bytes.
    std::vector<uint64_t> notify;
    size_t notifySize = 0;

private:
    // The options point into these members, so they live exactly as long as the instance that
    // reads them.
    const int32_t minBlock = 1, maxBlock = block;
    const float sampleRate = (float) rate;
    // The list ends with an entry whose key is 0 and whose value is null. The nominal block length
    // equals the maximum.
    const LV2_Options_Option options[5] = {
        { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), urids(LV2_ATOM__Int), &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), urids(LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), urids(LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof(float), urids(LV2_ATOM__Float), &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    // The feature list is null-terminated and is passed to instantiate, save and restore.
    // boundedBlockLength carries no data.
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[4] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    // Zeroed here until the constructor calls lv2_atom_forge_init.
    LV2_Atom_Forge forge {};
};

// Decodes the framework's text form of a binary block, as its LV2 wrapper
// stores the plug-in state: "<size>." and six bits per character, least
// significant bits first.
std::string decodeFrameworkBase64(const std::string& text)
{
    // A 64-character set in which '.' stands for zero.
    static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // The text before the first '.' is the byte count. A missing dot gives an empty result, and a
    // count that is not a number makes stoul throw.
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return {};
    const size_t size = std::stoul(text.substr(0, dot));
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    // Stops once size bytes exist, so trailing characters are ignored. Text that is too short
    // yields fewer bytes.
    for (size_t i = dot + 1; i < text.size() && bytes.size() < size; ++i)
    {
        const auto value = alphabet.find(text[i]);
        // A character outside the set rejects the whole text.
        if (value == std::string::npos)
            return {};
        // Each character adds 6 bits above those already held, and every full 8 bits leave as a
        // byte from the low end. For "1.AB", 'A' is 1 and 'B' is 2, so bits = 1 | 2 << 6 = 129
        // after 12 bits. That gives one byte, 0x81, and size 1 ends the loop.
        bits |= (uint32_t) value << count;
        count += 6;
        while (count >= 8 && bytes.size() < size)
        {
            bytes += (char) (bits & 0xffu);
            bits >>= 8;
            count -= 8;
        }
    }
    return bytes;
}

// The value attribute of the parameter entry with the given ID in the
// plug-in's XML state, or NaN.
double stateValue(const std::string& xml, const std::string& id)
{
    // The value must come before the '>' that closes the tag where the ID was found, so a later
    // element's value is not picked up: in <PARAM id="a_keys" value="2"/> it reads 2. If the ID is
    // absent, every search yields npos and the result is NaN.
    const auto entry = xml.find("id=\"" + id + "\"");
    const auto close = xml.find('>', entry);
    const auto value = xml.find("value=\"", entry);
    if (entry == std::string::npos || value == std::string::npos || value > close)
        return NAN;
    // Adding 7 skips value=" and strtod stops at the closing quote.
    return std::strtod(xml.c_str() + value + 7, nullptr);
}

class LilvHost : public ::testing::Test
{
protected:
    // Runs once for all tests, which share one world. LV2_PATH must be set before
    // lilv_world_load_all reads it.
    static void SetUpTestSuite()
    {
        // As a host finds it: the build's bundle folder first, then the system's.
        const std::string path = std::string(QVP_LV2_DIR) + ":/usr/lib/lv2:/usr/local/lib/lv2";
        setenv("LV2_PATH", path.c_str(), 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
    }
    // The shared world is freed after the last test of the suite.
    static void TearDownTestSuite() { lilv_world_free(world); }

    // A failed ASSERT here ends the test before its body runs.
    void SetUp() override
    {
        LilvNode* uri = lilv_new_uri(world, QVP_LV2_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        ASSERT_NE(plugin, nullptr) << "the bundle is not found or refused";
        // lilv reads a plug-in's data files on its first question about it.
        lilv_plugin_get_num_ports(plugin);
    }

    // Each node made here is kept in nodes and freed when the fixture is destroyed after the test.
    // The returned pointer can therefore go straight into lilv queries without being freed.
    LilvNode* uri(const char* text) { return nodes.emplace_back(lilv_new_uri(world, text), lilv_node_free).get(); }
    LilvNode* uri(const std::string& text) { return uri(text.c_str()); }

    // The parameters a host can set (patch:writable), by ID.
    std::map<std::string, const LilvNode*> writableParameters()
    {
        // Keeps only IRIs under the plug-in's URI plus ':' and keys them by the rest, so "<plugin
        // URI>:a_keys" becomes "a_keys". The node list is held in kept, so the returned pointers
        // stay valid until the test ends.
        std::map<std::string, const LilvNode*> found;
        LilvNodes* all = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), uri(LV2_PATCH__writable), nullptr);
        kept.emplace_back(all, lilv_nodes_free);
        const std::string prefix = std::string(QVP_LV2_URI) + ":";
        LILV_FOREACH (nodes, i, all)
        {
            const LilvNode* node = lilv_nodes_get(all, i);
            const std::string iri = lilv_node_as_uri(node);
            if (iri.rfind(prefix, 0) == 0)
                found[iri.substr(prefix.size())] = node;
        }
        return found;
    }

    // Reads a numeric literal, either float or integer. An absent or non-numeric value gives NaN,
    // which fails every range comparison.
    float number(const LilvNode* subject, const char* predicate)
    {
        LilvNode* value = lilv_world_get(world, subject, uri(predicate), nullptr);
        const float result = value != nullptr && lilv_node_is_float(value) ? lilv_node_as_float(value)
                             : value != nullptr && lilv_node_is_int(value) ? (float) lilv_node_as_int(value)
                                                                           : NAN;
        lilv_node_free(value);
        return result;
    }

    static inline LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<std::unique_ptr<LilvNode, void (*)(LilvNode*)>> nodes;
    std::vector<std::unique_ptr<LilvNodes, void (*)(LilvNodes*)>> kept;
};
} // namespace

TEST_F(LilvHost, DescribesAnInstrument)
{
    // Checks what a host shows before loading: validity, name, author and instrument class.
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Quorvel Pro");
    lilv_node_free(name);
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    ASSERT_NE(author, nullptr);
    EXPECT_STREQ(lilv_node_as_string(author), "Norrata Audio");
    lilv_node_free(author);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin))), LV2_CORE__InstrumentPlugin);

    // The revision sits on the release node, one step below the plug-in.
    LilvNode* release = lilv_world_get(world, lilv_plugin_get_uri(plugin), uri("http://usefulinc.com/ns/doap#release"), nullptr);
    ASSERT_NE(release, nullptr);
    LilvNode* revision = lilv_world_get(world, release, uri("http://usefulinc.com/ns/doap#revision"), nullptr);
    ASSERT_NE(revision, nullptr);
    EXPECT_STREQ(lilv_node_as_string(revision), "0.1.2");
    lilv_node_free(revision);
    lilv_node_free(release);

    // As an instrument it has no audio inputs, a stereo output and one atom input for MIDI.
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, uri(LV2_CORE__AudioPort), uri(LV2_CORE__InputPort), nullptr), 0u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, uri(LV2_CORE__AudioPort), uri(LV2_CORE__OutputPort), nullptr), 2u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, uri(LV2_ATOM__AtomPort), uri(LV2_CORE__InputPort), nullptr), 1u);
    EXPECT_TRUE(lilv_plugin_has_latency(plugin));
}

// Plays a bass line into the MIDI port of an instance a minimal host runs.
TEST_F(LilvHost, PlaysABassLine)
{
    // The rest of the test relies on two audio buffers and a latency port being found.
    RunningPlugin host(world, plugin);
    ASSERT_NE(host.instance, nullptr);
    ASSERT_EQ(host.audio.size(), 2u);
    ASSERT_GE(host.latencyPort, 0);

    const double rate = RunningPlugin::rate;
    const int block = RunningPlugin::block;
    const LV2_URID midiEvent = host.urids(LV2_MIDI__MidiEvent);
    const int notes[] = { 36, 36, 48, 43, 36, 39, 41, 36, 48, 36, 46, 36, 43, 31, 36, 38 };
    // 48000 * 60 / 125 / 4 = 5760 samples per sixteenth.
    const int sixteenth = (int) (rate * 60.0 / 125.0 / 4.0);
    bool finite = true;
    float peak = 0.0f;
    // Two seconds in 512-frame blocks: 188 blocks, the last ending at sample 96256.
    for (int start = 0; start < (int) rate * 2; start += block)
    {
        for (int t = start; t < start + block; ++t)
        {
            const int step = t / sixteenth;
            uint8_t msg[3] = { 0, 0, 0 };
            // A note-on starts each step, with velocity 120 on every fourth step and 80 otherwise.
            // The note-off comes 3456 samples in (3/5 of 5760), so these notes never overlap.
            if (t % sixteenth == 0)
                msg[0] = LV2_MIDI_MSG_NOTE_ON, msg[1] = (uint8_t) notes[step % 16], msg[2] = step % 4 == 0 ? 120 : 80;
            else if (t % sixteenth == sixteenth * 3 / 5)
                msg[0] = LV2_MIDI_MSG_NOTE_OFF, msg[1] = (uint8_t) notes[step % 16];
            if (msg[0] == 0)
                continue;
            // An event header followed by room for the message; the body size is set to 3 bytes.
            struct { LV2_Atom_Event header; uint8_t data[8]; } ev {};
            // Event times are counted from the start of the block.
            ev.header.time.frames = t - start;
            ev.header.body = { 3, midiEvent };
            std::memcpy(ev.data, msg, 3);
            // Append returns null when the 8192-byte input is full, which stops the test.
            ASSERT_NE(lv2_atom_sequence_append_event(host.input(), sizeof(host.midiIn), &ev.header), nullptr);
        }
        host.run();
        for (const auto& channel : host.audio)
            for (float v : channel)
            {
                // A single non-finite sample fails the test, and the peak is taken over finite
                // samples only.
                finite = finite && std::isfinite(v);
                if (std::isfinite(v))
                    peak = std::max(peak, std::abs(v));
            }
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 1.0f);
    // The plug-in writes its latency to the control port, and it is read after the last block.
    EXPECT_GE(host.controls[(size_t) host.latencyPort], 40.0f);
}

// Every entry a host offers in a parameter's list lies in the parameter's
// plain range, and its label is the plug-in's own text for that value.
TEST_F(LilvHost, ListEntriesCarryPlainValuesAndThePluginsTexts)
{
    const auto texts = pluginValueTexts();
    ASSERT_FALSE(texts.empty()) << "the render tool listed no stepped parameters";
    int listed = 0;
    for (const auto& [id, param] : writableParameters())
    {
        SCOPED_TRACE(id);
        // A missing minimum or maximum gives NaN, so every point of that parameter fails the range
        // check.
        const float lo = number(param, LV2_CORE__minimum), hi = number(param, LV2_CORE__maximum);
        LilvNodes* points = lilv_world_find_nodes(world, param, uri(LV2_CORE__scalePoint), nullptr);
        std::map<double, std::string> offered;
        LILV_FOREACH (nodes, i, points)
        {
            const LilvNode* point = lilv_nodes_get(points, i);
            const float value = number(point, LILV_NS_RDF "value");
            EXPECT_TRUE(value >= lo && value <= hi) << value << " outside " << lo << ".." << hi;
            LilvNode* label = lilv_world_get(world, point, uri(LILV_NS_RDFS "label"), nullptr);
            // A point without a label records "", which must then match the plug-in's text.
            offered[value] = label != nullptr ? lilv_node_as_string(label) : "";
            lilv_node_free(label);
        }
        lilv_nodes_free(points);
        const auto own = texts.find(id);
        // A parameter the tool lists no values for must offer no scale points.
        if (own == texts.end())
        {
            EXPECT_TRUE(offered.empty()) << "a list the plug-in does not have";
            continue;
        }
        // The values and labels must be equal as whole maps, with nothing extra on either side.
        EXPECT_EQ(offered, own->second);
        ++listed;
    }
    // Every stepped parameter the tool lists must have been matched to a writable parameter.
    EXPECT_EQ(listed, (int) texts.size());
}

// The unit of every parameter whose value has one; the percent parameters
// hold 0..1 (a coefficient, unity at 100 %).
TEST_F(LilvHost, ParametersCarryTheirUnits)
{
    const std::map<std::string, std::vector<std::string>> expected = {
        { "db", { "a_level", "b_level", "s_level", "d_level", "r_level", "m_out", "m_ceiling" } },
        { "hz", { "a_lowcut", "b_lowcut", "a_cutoff", "b_cutoff", "b_lfo_rate", "s_tone", "r_lowcut", "m_mono" } },
        { "s",
          { "a_decay", "a_slide", "a_attack", "a_hold", "a_release", "a_accdecay", "b_fm_decay", "b_punch_time", "b_glide", "b_fa",
            "b_fd", "b_fr", "b_aa", "b_ad", "b_ar", "s_punch_time", "s_glide", "s_a", "s_d", "s_r", "d_time", "r_decay",
            "r_predelay" } },
        { "semitone12TET", { "a_tune", "b_o2_semi", "b_punch", "b_lfo_pitch", "s_punch", "bend" } },
        { "cent", { "b_fine", "b_detune", "b_o2_fine" } },
        { "oct", { "a_oct", "b_oct", "s_oct", "b_lfo_cut" } },
        { "midiNote", { "split" } },
        { "coef",
          { "a_delay", "a_reverb", "b_delay", "b_reverb", "a_sub", "a_reso", "a_env", "a_accent", "a_track", "a_fdrive", "a_ffm",
            "a_dist", "a_dist_tone", "a_dist_mix", "b_o1_pw", "b_o1_level", "b_width", "b_o2_level", "b_fm", "b_noise", "b_reso",
            "b_fdrive", "b_fenv", "b_track", "b_fvel", "b_fs", "b_as", "b_avel", "b_dist", "b_dist_tone", "b_dist_mix",
            "b_chorus", "s_shape", "s_heat", "s_s", "s_vel", "d_feedback", "d_tone", "d_duck", "r_size", "r_tone", "m_glue",
            "wheel" } },
    };
    // Builds the full unit URI for each ID, e.g. LV2_UNITS_PREFIX followed by "hz".
    std::map<std::string, std::string> unitOf;
    for (const auto& [unit, ids] : expected)
        for (const auto& id : ids)
            unitOf[id] = LV2_UNITS_PREFIX + unit;

    const auto parameters = writableParameters();
    EXPECT_EQ(parameters.size(), 119u);
    for (const auto& [id, param] : parameters)
    {
        LilvNode* unit = lilv_world_get(world, param, uri(LV2_UNITS__unit), nullptr);
        const std::string found = unit != nullptr && lilv_node_is_uri(unit) ? lilv_node_as_uri(unit) : "";
        lilv_node_free(unit);
        // IDs absent from the table must carry no unit at all.
        EXPECT_EQ(found, unitOf.count(id) ? unitOf[id] : "") << id;
    }
}

TEST_F(LilvHost, NamesItsLicenceMaintainerAndPurpose)
{
    const LilvNode* self = lilv_plugin_get_uri(plugin);
    LilvNode* licence = lilv_world_get(world, self, uri("http://usefulinc.com/ns/doap#license"), nullptr);
    ASSERT_NE(licence, nullptr);
    EXPECT_STREQ(lilv_node_as_uri(licence), "http://spdx.org/licenses/GPL-3.0-or-later");
    lilv_node_free(licence);

    LilvNode* email = lilv_plugin_get_author_email(plugin);
    ASSERT_NE(email, nullptr);
    EXPECT_STREQ(lilv_node_as_uri(email), "mailto:support@norrata.audio");
    lilv_node_free(email);

    LilvNode* comment = lilv_world_get(world, self, uri(LILV_NS_RDFS "comment"), nullptr);
    ASSERT_NE(comment, nullptr);
    const std::string text = lilv_node_as_string(comment);
    lilv_node_free(comment);
    EXPECT_GT(text.size(), 20u);
    // The comment must be a single line longer than 20 characters.
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
}

// A host lists Acid Keys from the scale points; choosing "Ch 3" there sends
// that entry's value, and the plug-in's saved state then holds that entry.
TEST_F(LilvHost, ChoosingAListEntrySelectsIt)
{
    const auto texts = pluginValueTexts();
    ASSERT_EQ(texts.count("a_keys"), 1u);
    const auto parameters = writableParameters();
    ASSERT_EQ(parameters.count("a_keys"), 1u);

    // Stays NaN if no label matches. If several labels match, the last one wins.
    float chosen = NAN;
    LilvNodes* points = lilv_world_find_nodes(world, parameters.at("a_keys"), uri(LV2_CORE__scalePoint), nullptr);
    LILV_FOREACH (nodes, i, points)
    {
        const LilvNode* point = lilv_nodes_get(points, i);
        LilvNode* label = lilv_world_get(world, point, uri(LILV_NS_RDFS "label"), nullptr);
        if (label != nullptr && std::string(lilv_node_as_string(label)) == "Ch 3")
            chosen = number(point, LILV_NS_RDF "value");
        lilv_node_free(label);
    }
    lilv_nodes_free(points);
    ASSERT_FALSE(std::isnan(chosen)) << "no entry \"Ch 3\"";

    RunningPlugin host(world, plugin);
    ASSERT_NE(host.instance, nullptr);
    host.setParameter(std::string(QVP_LV2_URI) + ":a_keys", chosen);
    host.run();

    const auto state = host.savedState();
    // The plug-in's state comes under this key; it is decoded into XML, and the a_keys entry is
    // read from it.
    const auto blob = state.find(std::string(QVP_LV2_URI) + ":StateString");
    ASSERT_NE(blob, state.end()) << "the plug-in saved no state";
    const double saved = stateValue(decodeFrameworkBase64(blob->second), "a_keys");
    ASSERT_FALSE(std::isnan(saved));
    // at() throws if the saved value is not one of the list's entries.
    EXPECT_EQ(texts.at("a_keys").at(saved), "Ch 3") << "the state holds entry " << saved;
}

// A host's own controls start from what the plug-in announces: every
// parameter's value once after the instance is made, and again after each
// state restore, all within the notify buffer's declared size.
TEST_F(LilvHost, AnnouncesEveryValueAfterLoadingAndRestoring)
{
    const auto parameters = writableParameters();
    ASSERT_EQ(parameters.size(), 119u);
    const std::string prefix = std::string(QVP_LV2_URI) + ":";
    // The tolerance is 1e-4 of the wanted value but never below 1e-4, so 1500 allows 0.15.
    const auto expectAll = [&](const std::vector<std::pair<std::string, float>>& sent, const std::map<std::string, float>& changed) {
        std::map<std::string, int> times;
        for (const auto& [iri, value] : sent)
        {
            // Strips the prefix. Other URIs are kept whole and then fail the count check.
            const auto id = iri.rfind(prefix, 0) == 0 ? iri.substr(prefix.size()) : iri;
            ++times[id];
            ASSERT_EQ(parameters.count(id), 1u) << "announced " << iri;
            const auto it = changed.find(id);
            const float wanted = it != changed.end() ? it->second : number(parameters.at(id), LV2_CORE__default);
            EXPECT_NEAR(value, wanted, 1.0e-4f * std::max(1.0f, std::abs(wanted))) << id;
        }
        // Each writable parameter must be announced exactly once.
        EXPECT_EQ(times.size(), parameters.size());
        for (const auto& [id, count] : times)
            EXPECT_EQ(count, 1) << id;
    };

    RunningPlugin source(world, plugin);
    ASSERT_NE(source.instance, nullptr);
    // Each event takes 72 bytes: 8 for the time, 8 for the object header, 8 for the object body,
    // and 24 for each of the two properties (key, context, atom header and a 4-byte body padded to
    // 8). 119 * 72 = 8568.
    ASSERT_GE(source.notifySize, 119u * 72u) << "the notify output declares no room for every parameter";
    source.run();
    {
        SCOPED_TRACE("after instantiation");
        expectAll(source.announced(), {});
    }
    // A second block with no input must announce nothing.
    source.run();
    EXPECT_TRUE(source.announced().empty()) << "announced again without a reason";

    const std::map<std::string, float> changed = { { "a_cutoff", 1500.0f }, { "b_on", 1.0f }, { "a_keys", 3.0f }, { "m_out", -6.0f } };
    // One change per block, since setParameter replaces the input each time.
    for (const auto& [id, value] : changed)
    {
        source.setParameter(prefix + id, value);
        source.run();
    }
    const auto state = source.savedState();
    ASSERT_FALSE(state.empty());

    RunningPlugin restored(world, plugin);
    ASSERT_NE(restored.instance, nullptr);
    // The first run uses up the fresh instance's own startup announcements, so the run after the
    // restore shows only what the restore caused.
    restored.run();
    ASSERT_TRUE(restored.restoreState(state));
    restored.run();
    SCOPED_TRACE("after a restore");
    expectAll(restored.announced(), changed);
}

// No parameter sits in a port group, and the bundle declares no group for
// them: the schemas define groups for ports only, and the hosts tried list
// parameters flat whatever they say. The two audio outputs keep the stereo
// group that the plug-in names as its main output. The editor's window may
// be resized by the host.
TEST_F(LilvHost, OnlyTheAudioOutputsSitInAGroupAndTheEditorResizes)
{
    const auto parameters = writableParameters();
    EXPECT_EQ(parameters.size(), 119u);
    for (const auto& [id, param] : parameters)
    {
        LilvNode* group = lilv_world_get(world, param, uri(LV2_PORT_GROUPS__group), nullptr);
        EXPECT_EQ(group, nullptr) << id << " sits in a group";
        lilv_node_free(group);
    }
    const std::string own = std::string(QVP_LV2_URI) + ":";
    // Nothing under the plug-in's URI may be declared a group of either kind.
    for (const char* type : { LV2_PARAMETERS__ControlGroup, LV2_PORT_GROUPS__Group })
    {
        LilvNodes* declared = lilv_world_find_nodes(world, nullptr, uri(LILV_NS_RDF "type"), uri(type));
        LILV_FOREACH (nodes, i, declared)
        {
            const std::string name = lilv_node_as_string(lilv_nodes_get(declared, i));
            EXPECT_NE(name.rfind(own, 0), 0u) << name << " is declared a " << type;
        }
        lilv_nodes_free(declared);
    }

    LilvNode* mainOutput = lilv_world_get(world, lilv_plugin_get_uri(plugin), uri(LV2_PORT_GROUPS__mainOutput), nullptr);
    ASSERT_NE(mainOutput, nullptr) << "no main output group";
    EXPECT_TRUE(lilv_world_ask(world, mainOutput, uri(LILV_NS_RDF "type"), uri(LV2_PORT_GROUPS__OutputGroup)));
    int grouped = 0;
    // Every audio port must sit in the main output group, and exactly two are counted.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, uri(LV2_CORE__AudioPort)))
            continue;
        LilvNode* group = lilv_port_get(plugin, port, uri(LV2_PORT_GROUPS__group));
        EXPECT_TRUE(group != nullptr && lilv_node_equals(group, mainOutput)) << "audio port " << i << " is not in the main output";
        grouped += group != nullptr;
        lilv_node_free(group);
    }
    lilv_node_free(mainOutput);
    EXPECT_EQ(grouped, 2);

    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvNode* ui = lilv_ui_get_uri(lilv_uis_get(uis, lilv_uis_begin(uis)));
    // The UI's own data files are loaded before its extension data is queried.
    lilv_world_load_resource(world, ui);
    EXPECT_TRUE(lilv_world_ask(world, ui, uri(LV2_CORE__extensionData), uri(LV2_UI__resize)));
    EXPECT_FALSE(lilv_world_ask(world, ui, uri(LV2_CORE__extensionData), uri(LV2_UI__noUserResize)));
    lilv_uis_free(uis);
}
