// The idle plug-in's cost per host block through its LV2 wrapper, for
// callgrind (tools/block-cost.sh): a host made of lilv alone loads the built
// bundle, switches every part off with patch:Set messages, lets the tails
// ring out, and then runs `blocks` blocks of 512 samples with no events and
// no editor. Only runCounted() is counted: the wrapper, the plug-in and the
// host's own per-block step.
//   qvp_lv2_idle <blocks>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int32_t block = 512;

// Gives each URI a number from 1 upward, in the order first asked; asking again for a known URI
// returns its number.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature{this,
                         [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID
                         {
                             auto& known = static_cast<UridMap*>(h)->ids;
                             // The size is read before the insert, so the first URI gets 1;
                             // emplace keeps an existing entry, which makes repeat lookups stable.
                             return known.emplace(uri, (LV2_URID)known.size() + 1).first->second;
                         }};
    LV2_URID operator()(const char* uri) { return feature.map(feature.handle, uri); }
};

struct Host
{
    UridMap urids;
    // Atom sequence buffers; the alignment keeps the 64-bit atom headers aligned.
    alignas(8) uint8_t input[8192]{}, output[8192]{};
    LilvInstance* instance = nullptr;

    // What a host does for each block: an empty output sequence to fill and
    // the input sequence it prepared.
    void runBlock()
    {
        // Before each run the output port is offered as an empty Chunk whose size is the room left
        // after the header, so the plug-in knows how much it may write.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(output);
        out->atom = {sizeof(output) - sizeof(LV2_Atom), urids(LV2_ATOM__Chunk)};
        lilv_instance_run(instance, block);
        // Resetting the input to an empty sequence after the run means any events forged into it
        // reach the plug-in in one block only.
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(input);
        in->atom = {sizeof(LV2_Atom_Sequence_Body), urids(LV2_ATOM__Sequence)};
        in->body = {0, 0};
    }
};

// Kept out of line so that callgrind can count this loop apart from the setup and warm-up.
__attribute__((noinline)) void runCounted(Host& host, long blocks)
{
    for (long i = 0; i < blocks; ++i)
        host.runBlock();
}
} // namespace

int main(int argc, char** argv)
{
    const long blocks = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (blocks < 1)
    {
        std::fprintf(stderr, "usage: %s <blocks of 512 samples>\n", argv[0]);
        return 2;
    }
    // Set before lilv loads anything, so the world finds the bundle under QVP_LV2_DIR.
    setenv("LV2_PATH", QVP_LV2_DIR, 1);
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, QVP_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "no plug-in %s in %s\n", QVP_LV2_URI, QVP_LV2_DIR);
        return 1;
    }

    Host host;
    const int32_t minBlock = 1, maxBlock = block;
    const float sampleRate = (float)rate;
    // The block lengths stay within 1..512, with 512 nominal, and are given at the 48 kHz rate;
    // the all-zero entry ends the list.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, host.urids(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
         host.urids(LV2_ATOM__Int), &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, host.urids(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
         host.urids(LV2_ATOM__Int), &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, host.urids(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
         host.urids(LV2_ATOM__Int), &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, host.urids("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof(float),
         host.urids(LV2_ATOM__Float), &sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &host.urids.feature};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, (void*)options};
    // Tells the plug-in that every block length stays within the min and max given in the options.
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};

    host.instance = lilv_plugin_instantiate(plugin, rate, features);
    if (host.instance == nullptr)
    {
        std::fprintf(stderr, "the plug-in did not instantiate\n");
        return 1;
    }

    // Every port connected, the control ports at their defaults.
    const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
    std::vector<float> controls(numPorts), mins(numPorts), maxs(numPorts), defaults(numPorts);
    std::vector<std::vector<float>> audio;
    // Reserving room for every port means emplace_back never reallocates, so the buffer pointers
    // given to the plug-in stay valid. The controls vector is never resized, for the same reason.
    audio.reserve(numPorts);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    LilvNode* inputPort = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* audioPort = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, audioPort))
            lilv_instance_connect_port(host.instance, i, audio.emplace_back(block, 0.0f).data());
        else if (lilv_port_is_a(plugin, port, atomPort))
            lilv_instance_connect_port(host.instance, i,
                                       lilv_port_is_a(plugin, port, inputPort) ? host.input : host.output);
        else
        {
            // lilv reports NaN for a port with no default; such a port starts at 0.
            controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            lilv_instance_connect_port(host.instance, i, &controls[i]);
        }
    }
    for (LilvNode* node : {inputPort, audioPort, atomPort})
        lilv_node_free(node);
    // The ports are connected before activation; runBlock can only run after this.
    lilv_instance_activate(host.instance);

    // Every part off, as a host's generic controls set them.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &host.urids.feature);
    lv2_atom_forge_set_buffer(&forge, host.input, sizeof(host.input));
    LV2_Atom_Forge_Frame sequence;
    // The sequence's time unit is left as 0, and each event is at frame 0, so all three messages
    // apply at the start of the first block.
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    for (const char* part : {"a_on", "b_on", "s_on"})
    {
        // Each part's switch is addressed as the plug-in URI, a colon, and the parameter ID, and
        // it is set to 0.
        const std::string property = std::string(QVP_LV2_URI) + ":" + part;
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, host.urids(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, host.urids(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, host.urids(property.c_str()));
        lv2_atom_forge_key(&forge, host.urids(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, 0.0f);
        lv2_atom_forge_pop(&forge, &object);
    }
    // Popping the sequence frame writes its final size; the following runBlock delivers the
    // messages and then empties the input.
    lv2_atom_forge_pop(&forge, &sequence);
    host.runBlock();
    // 200 blocks of 512 samples is 102400 samples, about 2.1 s at 48 kHz, before the counted run
    // starts.
    for (int i = 0; i < 200; ++i) // the tails ring out, the engine settles idle
        host.runBlock();

    runCounted(host, blocks);
    float peak = 0.0f;
    // The audio buffers hold only what the last run wrote, so this is the peak of the final
    // counted block.
    for (const auto& channel : audio)
        for (float v : channel)
            peak = std::max(peak, std::fabs(v));
    std::printf("%ld idle blocks of %d samples (last block's peak %g)\n", blocks, block, (double)peak);

    // Cleanup goes in reverse order of setup: the instance is deactivated and freed before the
    // world that loaded its plug-in.
    lilv_instance_deactivate(host.instance);
    lilv_instance_free(host.instance);
    lilv_world_free(world);
    return 0;
}
