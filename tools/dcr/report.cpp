// SPDX-License-Identifier: MIT
#include "report.h"

#include <cmath>
#include <string>

#include "dcr.h"

namespace dcrtool {

namespace {

// Turns a finished Report into lines of text or one JSON object on the given stream. The text
// printer writes line by line and adds notes only where a condition holds, while the JSON printer
// builds the whole object in a string and writes it once. Both look up went_idle by a channel's
// instance without a bounds check, so each instance must be a valid index there. Numbers go
// through fmt, which cuts its result at 63 characters.
std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string db(double fraction) {
    const double a = std::fabs(fraction);
    return a > 0 ? fmt("%.1f", 20.0 * std::log10(a)) : std::string("-inf");
}

// JSON has no infinity or NaN.
std::string json_number(double v) { return std::isfinite(v) ? fmt("%.9g", v) : std::string("null"); }

// A time of zero or less gives "-" instead of a division by zero. The decimal goes once the factor
// reaches 100: 60 s handled in 0.5 s reads "120x", 10 s in 4 s reads "2.5x".
std::string speed(double duration, double seconds) {
    if (seconds <= 0) return "-";
    const double x = duration / seconds;
    return fmt(x >= 100 ? "%.0fx" : "%.1fx", x);
}

// Length of the UTF-8 sequence at s[i], or 0 if it is not one.
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n;
    unsigned min;
    if (c < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only code
    // points past 0x10FFFF, so neither is accepted. min is the smallest code point that needs n
    // bytes.
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    // The shift leaves the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E2 82 AC thus goes 0x2, 0x82, 0x20AC.
    unsigned cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The lead byte alone does not settle these cases: E0 80 80 decodes to 0, below its min of
    // 0x800, F4 90 80 80 to 0x110000, and ED A0 80 to the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

// By more than one step of 16 bits: below that, a file's mean moves with
// the filter's first moments and its rounding, and says nothing.
bool ChannelReport::dc_added() const { return std::fabs(dc_after) - std::fabs(dc_before) > 1.0 / 32768.0; }

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8_length(s, i);
        // Stepping over a single byte keeps the loop moving and lets the next byte start a
        // sequence of its own. A string cut after E2 82 therefore ends in two replacements.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
    return out + "\"";
}

void print_text(std::FILE* out, const Report& r) {
    const double duration = r.duration_s();
    if (r.dry_run)
        std::fprintf(out, "dcr %s: %s (dry run: nothing written)\n", DCR_VERSION_STRING, r.input.c_str());
    else
        std::fprintf(out, "dcr %s: %s -> %s\n", DCR_VERSION_STRING, r.input.c_str(), r.output.c_str());
    std::fprintf(out, "  audio      %.3f s (%lld frames), %u Hz, %d channel%s, %s, %s\n", duration,
                 static_cast<long long>(r.frames), r.rate, r.channels, r.channels == 1 ? "" : "s",
                 r.format.c_str(), r.subtype.c_str());
    if (!r.dry_run && (r.output_format != r.format || r.output_subtype != r.subtype))
        std::fprintf(out, "  written as %s, %s\n", r.output_format.c_str(), r.output_subtype.c_str());
    if (!r.header_length_used)
        std::fprintf(out, "  note       the header's length is a placeholder (0 or 0xFFFFFFFF); read to the end\n");
    for (const std::string& type : r.malformed_lists)
        std::fprintf(out, "  note       %s is malformed (a sub-chunk runs past its end): skipped, not copied\n",
                     type == "adtl" ? "the label list (LIST adtl)" : ("a LIST " + type + " chunk").c_str());
    // Zero prints the note as well; only a negative size means that nothing was dropped.
    if (r.bext_dropped >= 0)
        std::fprintf(out,
                     "  note       the broadcast extension (bext) is not copied: libsndfile cannot carry its %lld "
                     "bytes of coding history\n",
                     static_cast<long long>(r.bext_dropped));
    const std::string layout = r.went_idle.size() == 1
                                   ? (r.channels == 1 ? "one mono instance" : "one stereo instance")
                                   : std::to_string(r.went_idle.size()) + " mono instances";
    // A rate of 0 prints 0 ms instead of dividing by it; 441 frames at 44100 Hz print as 10 ms.
    std::fprintf(out, "  filter     %s%s, %s, blocks of %lld frames (%s ms)\n", r.entry_point.c_str(),
                 r.wide ? " (wide: the samples widened to 32 bits)" : r.entry_point == "DCR_Process" ? " (--narrow)" : "",
                 layout.c_str(), static_cast<long long>(r.block_frames),
                 fmt("%.3g", r.rate ? 1000.0 * r.block_frames / r.rate : 0.0).c_str());
    std::fprintf(out, "  channel    %-22s %-22s %-13s %-13s %s\n", "DC before", "DC after", "peak before",
                 "peak after", "went idle");
    // The column widths repeat those of the heading above and must change with them. Channels that
    // share an instance show the same idle count.
    for (size_t ch = 0; ch < r.channel.size(); ++ch) {
        const ChannelReport& c = r.channel[ch];
        const std::string before = fmt("%+.6f", c.dc_before) + " (" + db(c.dc_before) + " dB)";
        const std::string after = fmt("%+.6f", c.dc_after) + " (" + db(c.dc_after) + " dB)";
        std::fprintf(out, "  %7zu    %-22s %-22s %-13s %-13s %lld\n", ch, before.c_str(), after.c_str(),
                     (db(c.peak_before) + " dBFS").c_str(), (db(c.peak_after) + " dBFS").c_str(),
                     static_cast<long long>(r.went_idle[c.instance]));
    }
    // Joins the channel numbers as in "0, 2"; the note below finds its plural by looking for the
    // comma.
    std::string held;
    for (size_t ch = 0; ch < r.channel.size(); ++ch)
        if (r.channel[ch].dc_held) held += (held.empty() ? "" : ", ") + std::to_string(ch);
    if (!held.empty())
        std::fprintf(out,
                     "  note       the DC left at the end of channel%s %s is under 1/8 of full scale, which "
                     "DCR_Process's exact 16-bit output (--narrow) cannot remove; without --narrow it goes\n",
                     held.find(',') == std::string::npos ? "" : "s", held.c_str());
    for (size_t ch = 0; ch < r.channel.size(); ++ch) {
        const ChannelReport& c = r.channel[ch];
        if (!c.dc_added()) continue;
        std::fprintf(out, "  note       channel %zu has more DC after than before: %s against %s\n", ch,
                     (fmt("%+.6f", c.dc_after) + " (" + db(c.dc_after) + " dB)").c_str(),
                     (fmt("%+.6f", c.dc_before) + " (" + db(c.dc_before) + " dB)").c_str());
    }
    std::fprintf(out, "  speed      %s real time (%.3f s; the library alone %s)\n",
                 speed(duration, r.elapsed_s).c_str(), r.elapsed_s, speed(duration, r.library_s).c_str());
}

void print_json(std::FILE* out, const Report& r) {
    const double duration = r.duration_s();
    std::string j;
    // Appends "name":value, after a comma unless an object or array opens.
    const auto field = [&j](const char* name, const std::string& value) {
        // The last character written decides the comma, so no nesting state is kept. The value
        // goes in as it stands: text must have been through json_string first.
        if (!j.empty() && j.back() != '{' && j.back() != '[') j += ',';
        j += '"';
        j += name;
        j += "\":";
        j += value;
    };
    j += '{';
    field("version", json_string(DCR_VERSION_STRING));
    field("input", json_string(r.input));
    field("output", r.dry_run ? std::string("null") : json_string(r.output));
    field("format", json_string(r.format));
    field("subtype", json_string(r.subtype));
    field("output_format", json_string(r.output_format));
    field("output_subtype", json_string(r.output_subtype));
    field("dry_run", r.dry_run ? "true" : "false");
    field("bits", std::to_string(r.bits));
    field("sample_rate", std::to_string(r.rate));
    field("channels", std::to_string(r.channels));
    field("frames", std::to_string(r.frames));
    field("duration_s", json_number(duration));
    field("entry_point", json_string(r.entry_point));
    field("wide", r.wide ? "true" : "false");
    field("block_frames", std::to_string(r.block_frames));
    field("header_length_used", r.header_length_used ? "true" : "false");
    // Passing "[" as the value leaves the array open. Its elements have no names and so bypass
    // field, which is why the loop sets the commas and the bracket is closed by hand.
    field("malformed_lists", "[");
    for (size_t i = 0; i < r.malformed_lists.size(); ++i) {
        if (i) j += ',';
        j += json_string(r.malformed_lists[i]);
    }
    j += ']';
    field("bext_dropped", r.bext_dropped >= 0 ? "true" : "false");
    field("instances", "[");
    for (size_t i = 0; i < r.went_idle.size(); ++i) {
        if (i) j += ',';
        // Inverts the channel-to-instance mapping: one instance serving two channels lists [0,1],
        // while two mono instances list [0] and [1].
        std::string members;
        for (size_t ch = 0; ch < r.channel.size(); ++ch) {
            if (r.channel[ch].instance != static_cast<int>(i)) continue;
            if (!members.empty()) members += ',';
            members += std::to_string(ch);
        }
        j += '{';
        field("channels", "[" + members + "]");
        field("went_idle", std::to_string(r.went_idle[i]));
        j += '}';
    }
    j += ']';
    field("channel", "[");
    for (size_t ch = 0; ch < r.channel.size(); ++ch) {
        const ChannelReport& c = r.channel[ch];
        if (ch) j += ',';
        j += '{';
        field("dc_before", json_number(c.dc_before));
        field("dc_after", json_number(c.dc_after));
        field("peak_before", json_number(c.peak_before));
        field("peak_after", json_number(c.peak_after));
        field("dc_end", json_number(c.dc_end));
        field("dc_held", c.dc_held ? "true" : "false");
        field("dc_added", c.dc_added() ? "true" : "false");
        field("instance", std::to_string(c.instance));
        field("went_idle", std::to_string(r.went_idle[c.instance]));
        j += '}';
    }
    j += ']';
    field("elapsed_s", json_number(r.elapsed_s));
    // NAN becomes null in json_number, the counterpart of the "-" in the text report when no time
    // was measured.
    field("speed_x", json_number(r.elapsed_s > 0 ? duration / r.elapsed_s : NAN));
    field("library_speed_x", json_number(r.library_s > 0 ? duration / r.library_s : NAN));
    j += "}\n";
    // fputs stops at a NUL, but json_string has escaped any in the names, so the whole object goes
    // out.
    std::fputs(j.c_str(), out);
}

}  // namespace dcrtool
