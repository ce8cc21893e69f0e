// Completes the Turtle that the framework's LV2 helper writes into a built
// bundle, so lilv-based hosts (jalv, Ardour, Carla) read the instrument right:
//  - the scale points of a stepped parameter carry plain values, as its range
//    does (the helper writes normalised 0..1 values, so a host picking the
//    fourth of six entries would set the sixth);
//  - the maintainer's address is a mailto: IRI (the helper writes the bare
//    address, which resolves to a file path);
//  - the UI does not list ui:noUserResize among its extension data (the
//    editor resizes, and a host that finds it may refuse to resize it);
//  - metadata.ttl, listed in the manifest, adds the licence, a one-line
//    description and the unit of every parameter that has one. The
//    parameter order stays the table's.
// The plug-in URI, the parameter IRIs and the port symbols stay as they are.
// Parameters get no port group: the schemas define pg:group for ports only,
// and neither jalv nor Ardour reads it on a parameter. The audio outputs
// keep the stereo output group the helper writes.
//
// Checked with sord_validate against Debian's LV2 schemas, what is left is
// lv2:portProperty (toggled, enumeration, integer) on the parameters, which
// the schemas define for ports only; the helper writes it, and a host may
// read it to show switches and lists.
//
//   qvp_lv2_turtle BUNDLE URI EMAIL LICENSE_URI COMMENT
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The LV2 unit of each parameter that has one, by parameter ID. Percent
// parameters hold 0..1 and show 0 % to 100 %: a coefficient, unity at 1.
const std::map<std::string, std::vector<std::string>> unitsByName = {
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
        "b_fdrive", "b_fenv", "b_track", "b_fvel", "b_fs", "b_as", "b_avel", "b_dist", "b_dist_tone", "b_dist_mix", "b_chorus",
        "s_shape", "s_heat", "s_s", "s_vel", "d_feedback", "d_tone", "d_duck", "r_size", "r_tone", "m_glue", "wheel" } },
};

// Marks a dsp.ttl already corrected, so running twice changes nothing.
const std::string correctedMark = "# Scale points hold plain values.\n";

struct Failure
{
    std::string message;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure { "cannot read " + path };
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw Failure { "cannot write " + path };
}

std::string formatNumber(double value)
{
    if (value == std::round(value) && std::abs(value) < 1.0e9)
        return std::to_string((long long) std::llround(value));
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

// The number after `key` inside [from, to), or NaN.
double numberAfter(const std::string& text, const std::string& key, size_t from, size_t to)
{
    const auto at = text.find(key, from);
    if (at == std::string::npos || at >= to)
        return std::nan("");
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Rewrites the rdf:value of every scale point in one parameter block
// [begin, end) to min + i * (max - min) / (n - 1), checking that the helper
// wrote i / (n - 1). Returns the new block.
std::string correctScalePoints(const std::string& text, size_t begin, size_t end, const std::string& name)
{
    std::string block = text.substr(begin, end - begin);
    const double lo = numberAfter(block, "lv2:minimum ", 0, block.size());
    const double hi = numberAfter(block, "lv2:maximum ", 0, block.size());
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
        throw Failure { "parameter " + name + " has no usable range" };

    const std::string key = "rdf:value ";
    std::vector<size_t> values;
    for (auto at = block.find(key); at != std::string::npos; at = block.find(key, at + key.size()))
        values.push_back(at + key.size());
    if (values.size() < 2)
        throw Failure { "parameter " + name + " has fewer than two scale points" };

    const double last = (double) (values.size() - 1);
    for (size_t i = values.size(); i-- > 0;)
    {
        const auto start = values[i];
        const auto stop = block.find_first_of(" ;\n", start);
        const double written = std::strtod(block.c_str() + start, nullptr);
        if (std::abs(written - (double) i / last) > 1.0e-4)
            throw Failure { "parameter " + name + ": scale point " + std::to_string(i) + " is not the normalised value the helper writes" };
        block.replace(start, stop - start, formatNumber(lo + (double) i * (hi - lo) / last));
    }
    return block;
}

// Calls fn(name, begin, end) for every parameter block, from the last to the
// first, so that fn may replace the block. A block runs from "plug:ID" with
// "a lv2:Parameter" up to its closing " .".
template <typename Fn> void forEachParameter(const std::string& text, Fn&& fn)
{
    const std::string marker = "\n\ta lv2:Parameter ;";
    std::vector<size_t> found;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size()))
        found.push_back(at);
    if (found.empty())
        throw Failure { "dsp.ttl declares no parameters" };
    for (size_t i = found.size(); i-- > 0;)
    {
        const auto at = found[i];
        const auto begin = text.rfind("\nplug:", at) + 1;
        const auto name = text.substr(begin + 5, at - begin - 5);
        const auto end = text.find(" .\n", at);
        if (begin == 0 || end == std::string::npos)
            throw Failure { "parameter " + name + " is not where the helper writes it" };
        fn(name, begin, end);
    }
}

std::string correctDsp(std::string text, const std::string& email)
{
    forEachParameter(text, [&text](const std::string& name, size_t begin, size_t end) {
        if (text.find("lv2:scalePoint", begin) < end)
            text.replace(begin, end - begin, correctScalePoints(text, begin, end, name));
    });

    const std::string bare = "foaf:mbox <" + email + ">", mailto = "foaf:mbox <mailto:" + email + ">";
    const auto mbox = text.find(bare);
    if (mbox == std::string::npos)
        throw Failure { "dsp.ttl has no maintainer address " + email };
    text.replace(mbox, bare.size(), mailto);
    return correctedMark + text;
}

std::string escapeLiteral(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string metadata(const std::string& uri, const std::string& license, const std::string& comment, const std::string& plugPrefix,
                     const std::set<std::string>& parameters)
{
    std::string out = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                      "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                      "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                      "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                      "@prefix plug:  "
                      + plugPrefix + " .\n\n<" + uri + ">\n\ta doap:Project ;\n\tdoap:license <" + license + "> ;\n\trdfs:comment \""
                      + escapeLiteral(comment) + "\" .\n\n";
    // The key under which the manifest's "Default" preset stores its program.
    out += "<" + uri + ":Program>\n\ta rdf:Property ;\n\trdfs:label \"Program\" .\n\n";
    for (const auto& [unit, names] : unitsByName)
        for (const auto& name : names)
        {
            if (parameters.count(name) == 0)
                throw Failure { "no parameter " + name + " in dsp.ttl for the unit " + unit };
            out += "plug:" + name + " units:unit units:" + unit + " .\n";
        }
    return out;
}
} // namespace

// The framework lists ui:noUserResize in the UI's extension data whether
// or not the editor resizes (it does), and the options interface, which is
// extension data, among the UI's optional features as well.
std::string correctUi(std::string text)
{
    const std::string entry = "\t\tui:noUserResize ,\n";
    if (const auto at = text.find(entry); at != std::string::npos)
        text.erase(at, entry.size());
    if (text.find("noUserResize") != std::string::npos)
        throw Failure { "ui.ttl lists noUserResize where the helper does not write it" };
    const std::string optional = "lv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n";
    if (const auto at = text.find(optional); at != std::string::npos)
        text.erase(at + optional.size() - std::string("\t\topts:interface ,\n").size(), std::string("\t\topts:interface ,\n").size());
    return text;
}

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: qvp_lv2_turtle BUNDLE URI EMAIL LICENSE_URI COMMENT\n");
        return 2;
    }
    const std::string bundle = argv[1], uri = argv[2], email = argv[3], license = argv[4], comment = argv[5];
    try
    {
        const auto dspPath = bundle + "/dsp.ttl", manifestPath = bundle + "/manifest.ttl";
        auto dsp = readFile(dspPath);
        const auto prefixLine = dsp.find("@prefix plug:");
        if (prefixLine == std::string::npos)
            throw Failure { "dsp.ttl has no plug: prefix" };
        const auto open = dsp.find('<', prefixLine), close = dsp.find('>', open);
        const auto plugPrefix = dsp.substr(open, close - open + 1);

        if (dsp.rfind(correctedMark, 0) != 0)
        {
            dsp = correctDsp(dsp, email);
            writeFile(dspPath, dsp);
        }
        std::set<std::string> parameters;
        forEachParameter(dsp, [&](const std::string& name, size_t, size_t) { parameters.insert(name); });
        writeFile(bundle + "/metadata.ttl", metadata(uri, license, comment, plugPrefix, parameters));

        const auto uiPath = bundle + "/ui.ttl";
        writeFile(uiPath, correctUi(readFile(uiPath)));

        auto manifest = readFile(manifestPath);
        const std::string seeAlso = "<" + uri + "> rdfs:seeAlso <metadata.ttl> .\n";
        if (manifest.find(seeAlso) == std::string::npos)
            writeFile(manifestPath, manifest + "\n" + seeAlso);
    }
    catch (const Failure& failure)
    {
        std::fprintf(stderr, "qvp_lv2_turtle: %s\n", failure.message.c_str());
        return 1;
    }
    return 0;
}
