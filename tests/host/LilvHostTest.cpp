// The built LV2 bundle as a lilv-based host (jalv, Ardour, Carla) sees and
// plays it, with no framework code on the host side.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                              auto& known = static_cast<UridMap*>(h)->ids;
                              return known.emplace(uri, (LV2_URID) known.size() + 1).first->second;
                          } };
    LV2_URID operator()(const char* uri) { return feature.map(feature.handle, uri); }
};

class LilvHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // As a host finds it: the build's bundle folder first, then the system's.
        const std::string path = std::string(QVP_LV2_DIR) + ":/usr/lib/lv2:/usr/local/lib/lv2";
        setenv("LV2_PATH", path.c_str(), 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
    }
    static void TearDownTestSuite() { lilv_world_free(world); }

    void SetUp() override
    {
        LilvNode* uri = lilv_new_uri(world, QVP_LV2_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        ASSERT_NE(plugin, nullptr) << "the bundle is not found or refused";
    }

    LilvNode* uri(const char* text) { return nodes.emplace_back(lilv_new_uri(world, text), lilv_node_free).get(); }

    static inline LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<std::unique_ptr<LilvNode, void (*)(LilvNode*)>> nodes;
};
} // namespace

TEST_F(LilvHost, DescribesAnInstrument)
{
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Quorvel Pro");
    lilv_node_free(name);
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    ASSERT_NE(author, nullptr);
    EXPECT_STREQ(lilv_node_as_string(author), "Norrata Audio");
    lilv_node_free(author);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin))), LV2_CORE__InstrumentPlugin);

    LilvNode* release = lilv_world_get(world, lilv_plugin_get_uri(plugin), uri("http://usefulinc.com/ns/doap#release"), nullptr);
    ASSERT_NE(release, nullptr);
    LilvNode* revision = lilv_world_get(world, release, uri("http://usefulinc.com/ns/doap#revision"), nullptr);
    ASSERT_NE(revision, nullptr);
    EXPECT_STREQ(lilv_node_as_string(revision), "0.1.2");
    lilv_node_free(revision);
    lilv_node_free(release);

    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, uri(LV2_CORE__AudioPort), uri(LV2_CORE__InputPort), nullptr), 0u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, uri(LV2_CORE__AudioPort), uri(LV2_CORE__OutputPort), nullptr), 2u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, uri(LV2_ATOM__AtomPort), uri(LV2_CORE__InputPort), nullptr), 1u);
    EXPECT_TRUE(lilv_plugin_has_latency(plugin));
}

// Instantiates the plug-in with the features a minimal host offers and plays a
// bass line into its MIDI port.
TEST_F(LilvHost, PlaysABassLine)
{
    constexpr double rate = 48000.0;
    constexpr int32_t block = 512;
    UridMap urids;
    const int32_t minBlock = 1, maxBlock = block;
    const float sampleRate = (float) rate;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), urids(LV2_ATOM__Int), &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), urids(LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), urids(LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof(float), urids(LV2_ATOM__Float), &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
    ASSERT_NE(instance, nullptr);

    const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
    std::vector<float> controls(numPorts, 0.0f), mins(numPorts), maxs(numPorts), defaults(numPorts);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    std::vector<std::vector<float>> audio;
    alignas(8) static uint8_t midiIn[8192], midiOut[8192];
    auto* in = reinterpret_cast<LV2_Atom_Sequence*>(midiIn);
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(midiOut);
    int latencyPort = -1;
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, uri(LV2_CORE__InputPort));
        if (lilv_port_is_a(plugin, port, uri(LV2_CORE__AudioPort)))
        {
            audio.emplace_back(block, 0.0f);
            lilv_instance_connect_port(instance, i, audio.back().data());
        }
        else if (lilv_port_is_a(plugin, port, uri(LV2_ATOM__AtomPort)))
            lilv_instance_connect_port(instance, i, isInput ? midiIn : midiOut);
        else
        {
            controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            if (lilv_port_has_property(plugin, port, uri(LV2_CORE__reportsLatency)))
                latencyPort = (int) i;
            lilv_instance_connect_port(instance, i, &controls[i]);
        }
    }
    ASSERT_EQ(audio.size(), 2u);
    ASSERT_GE(latencyPort, 0);

    lilv_instance_activate(instance);
    const LV2_URID midiEvent = urids(LV2_MIDI__MidiEvent), sequence = urids(LV2_ATOM__Sequence), chunk = urids(LV2_ATOM__Chunk);
    const int notes[] = { 36, 36, 48, 43, 36, 39, 41, 36, 48, 36, 46, 36, 43, 31, 36, 38 };
    const int sixteenth = (int) (rate * 60.0 / 125.0 / 4.0);
    bool finite = true;
    float peak = 0.0f;
    for (int start = 0; start < (int) rate * 2; start += block)
    {
        in->atom = { sizeof(LV2_Atom_Sequence_Body), sequence };
        in->body = { 0, 0 };
        for (int t = start; t < start + block; ++t)
        {
            const int step = t / sixteenth;
            uint8_t msg[3] = { 0, 0, 0 };
            if (t % sixteenth == 0)
                msg[0] = LV2_MIDI_MSG_NOTE_ON, msg[1] = (uint8_t) notes[step % 16], msg[2] = step % 4 == 0 ? 120 : 80;
            else if (t % sixteenth == sixteenth * 3 / 5)
                msg[0] = LV2_MIDI_MSG_NOTE_OFF, msg[1] = (uint8_t) notes[step % 16];
            if (msg[0] == 0)
                continue;
            struct { LV2_Atom_Event header; uint8_t data[8]; } ev {};
            ev.header.time.frames = t - start;
            ev.header.body = { 3, midiEvent };
            std::memcpy(ev.data, msg, 3);
            ASSERT_NE(lv2_atom_sequence_append_event(in, sizeof(midiIn), &ev.header), nullptr);
        }
        out->atom = { sizeof(midiOut) - sizeof(LV2_Atom), chunk };
        lilv_instance_run(instance, block);
        for (const auto& channel : audio)
            for (float v : channel)
            {
                finite = finite && std::isfinite(v);
                if (std::isfinite(v))
                    peak = std::max(peak, std::abs(v));
            }
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 1.0f);
    EXPECT_GE(controls[(size_t) latencyPort], 40.0f);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
}
