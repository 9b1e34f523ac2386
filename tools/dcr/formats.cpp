// SPDX-License-Identifier: MIT
// libsndfile's formats: the output's format from its extension and the
// input's, the formats' names, and how each sample format is read.
#include <sndfile.h>

#include <cctype>
#include <string>

#include "sound_files.h"
#include "sound_parts.h"

namespace dcrtool {

// WAV, WAVEX, W64 and RF64: plain interleaved PCM after the header.
bool riff_family(int format) {
    // The mask drops the subtype and byte-order bits, so any sample format passes.
    // InputFile::open_checked relies on this before it reads 24-bit samples as raw bytes.
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64 || major == SF_FORMAT_RF64;
}

// Takes either a major format or a subtype, with the other bits masked off, as major_format_name
// and subtype_name do. The null handle works because the query concerns the library, not an open
// file.
std::string format_info_name(int value) {
    SF_FORMAT_INFO fi{};
    fi.format = value;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) return fi.name;
    return "format 0x" + std::to_string(value);
}

// Names only the codecs without a fixed sample width. Companded and ADPCM subtypes give false
// although they lose detail too, since layout_of gives them a decoded width of 16 bits.
bool lossy_subtype(int subtype) {
    switch (subtype) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

// The pair is the sample width and the type that samples are read into. The two can differ: 8-bit
// samples are read as int16 and 24-bit ones as int32. A width of 0 means that no fixed width is
// known, and such samples are read as float.
Layout layout_of(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return {8, SampleKind::int16};
    case SF_FORMAT_PCM_16: return {16, SampleKind::int16};
    case SF_FORMAT_PCM_24: return {24, SampleKind::int32};
    case SF_FORMAT_PCM_32: return {32, SampleKind::int32};
    case SF_FORMAT_FLOAT: return {32, SampleKind::f32};
    case SF_FORMAT_DOUBLE: return {64, SampleKind::f64};
    // For these codecs the width is that of the decoded samples, not of the stored ones: u-law
    // stores 8 bits a sample but counts as 16.
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16: return {16, SampleKind::int16};
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24: return {24, SampleKind::int32};
    case SF_FORMAT_ALAC_32: return {32, SampleKind::int32};
    default: return {0, SampleKind::f32};
    }
}

// Picks the major format first, then a subtype for it. An unchanged major format without --bits
// returns input_format whole, byte-order bits included; the other PCM results are built as major |
// subtype and leave the byte order at the default.
int output_format(const std::string& out_path, int input_format, int bits) {
    const int in_major = input_format & SF_FORMAT_TYPEMASK, in_sub = input_format & SF_FORMAT_SUBMASK;
    int major = in_major;
    const size_t slash = out_path.find_last_of('/');
    const size_t dot = out_path.find_last_of('.');
    std::string ext;
    // The dot must come after the last slash: "out.d/take" has its dot at 3 and its slash at 5, so
    // it has no extension and keeps the input's major format.
    if (out_path != "-" && dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        ext = out_path.substr(dot + 1);
        // tolower takes an int that must not be negative (EOF aside), hence the cast for bytes
        // above 0x7F.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Common names libsndfile's table spells otherwise.
    if (ext == "aif" || ext == "aifc") ext = "aiff";
    if (ext == "ogg" || ext == "opus") ext = "oga";
    if (ext == "mp3" || ext == "mp2" || ext == "mpga") ext = "m1a";
    int majors = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
    int named = 0;
    bool own_family = false;
    // The loop runs through the whole table even after a match, because the input's own family may
    // come after another entry with the same extension. An extension that nothing matches leaves
    // named at 0 and the input's major format in place.
    for (int i = 0; !ext.empty() && i < majors; ++i) {
        SF_FORMAT_INFO fi{};
        fi.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &fi, sizeof fi) != 0 || !fi.extension || ext != fi.extension) continue;
        // The input's own family (WAVEX and WAV both say "wav") keeps the
        // input's major format.
        if ((fi.format & SF_FORMAT_TYPEMASK) == in_major) own_family = true;
        if (!named) named = fi.format & SF_FORMAT_TYPEMASK;
    }
    if (named && !own_family) major = named;
    // Looks at the path again, since ext has already been folded into "oga" and no longer tells
    // Opus from Vorbis.
    const bool opus_name = out_path.size() > 5 && [&] {
        std::string tail = out_path.substr(out_path.size() - 5);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return tail == ".opus";
    }();

    const std::string name = out_path == "-" ? std::string("standard output") : out_path;
    const bool lossy_major = major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    if (bits != 0 && lossy_major)
        throw Error(kExitInput, name + ": --bits does not apply to " + major_format_name(major) +
                                    ", whose encoder takes any samples");
    // A name in .opus gives Opus even for Ogg Vorbis input; under other names Ogg input keeps its
    // codec, and anything else becomes Vorbis.
    if (major == SF_FORMAT_OGG) {
        if (opus_name) return major | SF_FORMAT_OPUS;
        if (in_major == SF_FORMAT_OGG) return input_format;
        return major | SF_FORMAT_VORBIS;
    }
    if (major == SF_FORMAT_MPEG) return in_major == SF_FORMAT_MPEG ? input_format : major | SF_FORMAT_MPEG_LAYER_III;
    if (bits != 0) {
        // 32 means integer PCM; a value other than 16, 24 and 32 selects float.
        const int sub = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : bits == 32 ? SF_FORMAT_PCM_32 : SF_FORMAT_FLOAT;
        // sf_format_check also wants a channel count and a rate, so plain ones are filled in: the
        // answer concerns the pairing of container and subtype, not this recording's channels.
        SF_INFO probe{};
        probe.format = major | sub;
        probe.channels = 1;
        probe.samplerate = 48000;
        if (!sf_format_check(&probe))
            throw Error(kExitInput, name + ": " + major_format_name(major) + " cannot hold " +
                                        format_info_name(sub) + " samples; choose other --bits or another extension");
        return major | sub;
    }
    if (major == in_major) return input_format;
    // Another major format: the input's samples if it holds them.
    const bool pcm_or_float = layout_of(in_sub).bits != 0 &&
                              (in_sub == SF_FORMAT_PCM_S8 || in_sub == SF_FORMAT_PCM_U8 || in_sub == SF_FORMAT_PCM_16 ||
                               in_sub == SF_FORMAT_PCM_24 || in_sub == SF_FORMAT_PCM_32 || in_sub == SF_FORMAT_FLOAT ||
                               in_sub == SF_FORMAT_DOUBLE);
    const auto holds = [major](int sub) {
        SF_INFO probe{};
        probe.format = major | sub;
        probe.channels = 1;
        probe.samplerate = 48000;
        return sf_format_check(&probe) != 0;
    };
    if (pcm_or_float && holds(in_sub)) return major | in_sub;
    // Containers often hold 8-bit samples of one signedness only. Unsigned 8-bit WAV going to FLAC
    // becomes signed 8-bit here, before the FLAC branch below would widen it to 24.
    if (in_sub == SF_FORMAT_PCM_U8 && holds(SF_FORMAT_PCM_S8)) return major | SF_FORMAT_PCM_S8;
    if (in_sub == SF_FORMAT_PCM_S8 && holds(SF_FORMAT_PCM_U8)) return major | SF_FORMAT_PCM_U8;
    const Layout l = layout_of(in_sub);
    if (major == SF_FORMAT_FLAC) {
        // FLAC holds 8 to 24 bits: wider and float samples take 24.
        if (l.kind == SampleKind::int16 && l.bits == 16) return major | SF_FORMAT_PCM_16;
        return major | SF_FORMAT_PCM_24;
    }
    // A PCM format: integer codecs take PCM of their width; float, double
    // and the lossy codecs take float (or double), which keeps every value.
    if (l.kind == SampleKind::int16 && holds(SF_FORMAT_PCM_16)) return major | SF_FORMAT_PCM_16;
    // The width comes from layout_of, so 20-bit ALAC, listed there as 24, goes to 24-bit PCM.
    if (l.kind == SampleKind::int32 && holds(l.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32))
        return major | (l.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32);
    if (l.kind == SampleKind::f64 && holds(SF_FORMAT_DOUBLE)) return major | SF_FORMAT_DOUBLE;
    // Lossy input arrives here, its kind being f32: MP3 to WAV gives float samples. Integer input
    // whose own width was refused comes here as well.
    if (holds(SF_FORMAT_FLOAT)) return major | SF_FORMAT_FLOAT;
    if (holds(SF_FORMAT_PCM_24)) return major | SF_FORMAT_PCM_24;
    return major | SF_FORMAT_PCM_16;
}

// Masking matters here: given a full format, the lookup would go by its major part, so
// subtype_name must strip that first.
std::string major_format_name(int format) { return format_info_name(format & SF_FORMAT_TYPEMASK); }
std::string subtype_name(int format) { return format_info_name(format & SF_FORMAT_SUBMASK); }

}  // namespace dcrtool
