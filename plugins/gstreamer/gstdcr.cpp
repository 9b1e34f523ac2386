// SPDX-License-Identifier: MIT
/*
 * The `dcr` GStreamer element: DC-offset removal on PCM audio, in place.
 *
 * Caps: audio/x-raw, interleaved, S16, S32, S24_32, F32 or F64 in the host's
 * byte order, any rate, 1 channel and up. 32-bit and 24-bit-in-32 audio goes
 * through DCR_Process_24 up to 48000 Hz and the high-precision filter above.
 * 16-bit audio takes the same 32-bit filter by default (the `wide` property,
 * on: dcr::Filter16::wide, each sample << 16 and rounded back to 16 bits),
 * since DCR_Process's rounding holds any constant output from -4095 to 4096
 * and can leave an offset the input did not have; wide=false gives
 * DCR_Process's own output, bit for bit.
 *
 * F32 and F64 take the hosts' float rule (dcr_float.hpp): each sample becomes
 * a 32-bit integer (x * 2^31, rounded, halves away from zero, clamped; NaN
 * and infinities 0), goes through the 32-bit filter as S32 does and comes
 * back as y / 2^31 (the nearest float for F32, exact for F64). A buffer is
 * converted, filtered and converted back as a whole (in the one-second pieces
 * below), so the output is that of Python's dcr.remove_dc on the same samples
 * with block_frames equal to the buffer's length. The int32 scratch for it is
 * allocated when the caps are set.
 *
 * Each buffer is one block of the library (mono and stereo through one
 * instance, wider layouts through one mono instance per channel: dcr::Stream
 * does the channel handling and picks the entry point). The stream is made
 * when the caps are set, made again when they change, and reset on
 * FLUSH_STOP, on a DISCONT buffer and when processing resumes after
 * passthrough. Its largest block is one second at the rate (at most 2^20
 * frames); a longer buffer is processed in consecutive pieces of that size.
 * Nothing is allocated per buffer.
 *
 * A GAP buffer is silence: it is filled with silence and processed like any
 * silent block, so that an active filter's decaying output and fade-out run
 * as they would over silent samples, and an idle one copies it through. Its
 * GAP flag stays only if the output is still all silence.
 */
#include <gst/audio/audio.h>
#include <gst/audio/gstaudiofilter.h>
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "dcr.hpp"
#include "dcr_float.hpp"

GST_DEBUG_CATEGORY_STATIC(gst_dcr_debug);
#define GST_CAT_DEFAULT gst_dcr_debug

namespace {

/* The largest block handed to the stream in one call. */
size_t max_block_frames(uint32_t rate, uint32_t channels) {
    size_t frames = rate;
    if (frames > (size_t{1} << 20)) frames = size_t{1} << 20;
    const size_t limit = ((size_t{1} << 31) / 4 / channels) - 1;  // the stream's own bound
    if (frames > limit) frames = limit;
    return frames ? frames : 1;
}

}  // namespace

G_BEGIN_DECLS

#define GST_TYPE_DCR (gst_dcr_get_type())
G_DECLARE_FINAL_TYPE(GstDcr, gst_dcr, GST, DCR, GstAudioFilter)

struct _GstDcr {
    GstAudioFilter parent;
    dcr::Stream* stream;   /* made in setup, used in the streaming thread */
    guint8* bounce;        /* one aligned block, for buffers whose data is not aligned */
    int32_t* scratch;      /* F32 and F64: one block of samples as int32 */
    GstAudioFormat format; /* of the caps the stream was made for */
    gint resume_reset;     /* atomic: reset before the next processed buffer */
    gboolean passthrough;  /* the property; guarded by the object lock */
    gboolean wide;         /* the property, read when the caps are set; object lock */
};

G_END_DECLS

G_DEFINE_TYPE(GstDcr, gst_dcr, GST_TYPE_AUDIO_FILTER)

enum { PROP_0, PROP_PASSTHROUGH, PROP_WIDE };

#define DCR_FORMATS                                                                                 \
    "{ " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(S32) ", " GST_AUDIO_NE(S24_32) ", " GST_AUDIO_NE(F32) ", " \
        GST_AUDIO_NE(F64) " }"
#define DCR_CAPS                                                                                  \
    "audio/x-raw, format = (string) " DCR_FORMATS ", rate = (int) [ 1, MAX ], "                   \
    "channels = (int) [ 1, MAX ], layout = (string) interleaved"

static void gst_dcr_drop_stream(GstDcr* self) {
    delete self->stream;
    self->stream = nullptr;
    g_free(self->bounce);
    self->bounce = nullptr;
    g_free(self->scratch);
    self->scratch = nullptr;
}

static gboolean gst_dcr_setup(GstAudioFilter* filter, const GstAudioInfo* info) {
    GstDcr* self = GST_DCR(filter);
    dcr::Sample sample;
    switch (GST_AUDIO_INFO_FORMAT(info)) {
    case GST_AUDIO_FORMAT_S16: sample = dcr::Sample::s16; break;
    case GST_AUDIO_FORMAT_S32: sample = dcr::Sample::s32; break;
    case GST_AUDIO_FORMAT_S24_32: sample = dcr::Sample::s24_low; break;
    case GST_AUDIO_FORMAT_F32:
    case GST_AUDIO_FORMAT_F64: sample = dcr::Sample::s32; break;
    default:
        GST_ERROR_OBJECT(self, "format %s is not taken", GST_AUDIO_INFO_NAME(info));
        return FALSE;
    }
    const uint32_t channels = static_cast<uint32_t>(GST_AUDIO_INFO_CHANNELS(info));
    const uint32_t rate = static_cast<uint32_t>(GST_AUDIO_INFO_RATE(info));
    if (channels == 0 || rate == 0) return FALSE;
    const size_t frames = max_block_frames(rate, channels);
    GST_OBJECT_LOCK(self);
    const dcr::Filter16 filter16 = self->wide ? dcr::Filter16::wide : dcr::Filter16::exact;
    GST_OBJECT_UNLOCK(self);

    gst_dcr_drop_stream(self);
    try {
        self->stream = new dcr::Stream(sample, channels, rate, frames, dcr::Filter32::by_rate, filter16);
    } catch (const std::bad_alloc&) {
        self->stream = nullptr;
    }
    self->bounce = static_cast<guint8*>(g_try_malloc(frames * GST_AUDIO_INFO_BPF(info)));
    self->format = GST_AUDIO_INFO_FORMAT(info);
    const bool is_float = self->format == GST_AUDIO_FORMAT_F32 || self->format == GST_AUDIO_FORMAT_F64;
    if (is_float) self->scratch = static_cast<int32_t*>(g_try_malloc(frames * channels * sizeof(int32_t)));
    if (!self->stream || !self->stream->ok() || !self->bounce || (is_float && !self->scratch)) {
        GST_ERROR_OBJECT(self, "no memory for a stream of %u channels at %u Hz", channels, rate);
        gst_dcr_drop_stream(self);
        return FALSE;
    }
    GST_INFO_OBJECT(self, "%s, %u channels, %u Hz%s: %s, %zu instance(s), blocks of up to %zu frames",
                    GST_AUDIO_INFO_NAME(info), channels, rate, self->stream->wide() ? ", wide" : "",
                    dcr::entry_point_name(self->stream->entry_point()), self->stream->instance_count(), frames);
    return TRUE;
}

template <typename T>
static void gst_dcr_run(dcr::Stream& stream, guint8* data, size_t frames, size_t bpf, guint8* bounce) {
    if (reinterpret_cast<uintptr_t>(data) % alignof(T) == 0) {
        stream.process(reinterpret_cast<T*>(data), frames);
        return;
    }
    // Unaligned data goes through the aligned block, in the stream's own
    // pieces, so the blocks the library sees are the same.
    const size_t most = stream.max_block_frames();
    for (size_t done = 0; done < frames;) {
        const size_t n = frames - done < most ? frames - done : most;
        std::memcpy(bounce, data + done * bpf, n * bpf);
        stream.process(reinterpret_cast<T*>(bounce), n);
        std::memcpy(data + done * bpf, bounce, n * bpf);
        done += n;
    }
}

// Float samples: converted to int32 in the scratch block, filtered there and
// converted back, in the stream's own pieces. Data that is not aligned for F
// is copied through the bounce block first.
template <typename F>
static void gst_dcr_run_float(dcr::Stream& stream, guint8* data, size_t frames, size_t bpf, guint8* bounce,
                              int32_t* scratch) {
    const size_t channels = stream.channels(), most = stream.max_block_frames();
    const bool aligned = reinterpret_cast<uintptr_t>(data) % alignof(F) == 0;
    for (size_t done = 0; done < frames;) {
        const size_t n = frames - done < most ? frames - done : most, count = n * channels;
        guint8* at = data + done * bpf;
        F* samples = reinterpret_cast<F*>(aligned ? at : bounce);
        if (!aligned) std::memcpy(bounce, at, n * bpf);
        for (size_t i = 0; i < count; ++i) scratch[i] = dcr_float::to_s32(samples[i]);
        stream.process(scratch, n);
        for (size_t i = 0; i < count; ++i) {
            if constexpr (sizeof(F) == sizeof(float))
                samples[i] = dcr_float::from_s32(scratch[i]);
            else
                samples[i] = dcr_float::from_s32_double(scratch[i]);
        }
        if (!aligned) std::memcpy(at, bounce, n * bpf);
        done += n;
    }
}

static bool gst_dcr_all_zero(const guint8* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (data[i]) return false;
    return true;
}

static GstFlowReturn gst_dcr_transform_ip(GstBaseTransform* trans, GstBuffer* buf) {
    GstDcr* self = GST_DCR(trans);
    GstAudioFilter* filter = GST_AUDIO_FILTER(trans);
    if (!self->stream) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("no caps set before the first buffer"));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const GstAudioInfo* info = &filter->info;
    const size_t bpf = static_cast<size_t>(GST_AUDIO_INFO_BPF(info));

    if (g_atomic_int_compare_and_exchange(&self->resume_reset, 1, 0) ||
        GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT)) {
        GST_DEBUG_OBJECT(self, "reset");
        self->stream->reset();
    }

    GstMapInfo map;
    if (!gst_buffer_map(buf, &map, GST_MAP_READWRITE)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, (nullptr), ("buffer cannot be mapped writable"));
        return GST_FLOW_ERROR;
    }
    const bool gap = GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_GAP);
    // Silence is 0 in every format taken (signed integers, and 0.0 for
    // floats). An empty buffer may
    // map to no memory at all (a null pointer), which memset must not get.
    if (gap && map.size > 0) std::memset(map.data, 0, map.size);

    const size_t frames = map.size / bpf;  // a partial frame at the end is left as it is
    if (frames > 0) {
        if (self->format == GST_AUDIO_FORMAT_F32)
            gst_dcr_run_float<float>(*self->stream, map.data, frames, bpf, self->bounce, self->scratch);
        else if (self->format == GST_AUDIO_FORMAT_F64)
            gst_dcr_run_float<double>(*self->stream, map.data, frames, bpf, self->bounce, self->scratch);
        else if (self->stream->sample() == dcr::Sample::s16)
            gst_dcr_run<int16_t>(*self->stream, map.data, frames, bpf, self->bounce);
        else
            gst_dcr_run<int32_t>(*self->stream, map.data, frames, bpf, self->bounce);
    }
    const bool still_silent = gap && gst_dcr_all_zero(map.data, map.size);
    gst_buffer_unmap(buf, &map);
    if (gap && !still_silent) gst_buffer_unset_flags(buf, GST_BUFFER_FLAG_GAP);
    return GST_FLOW_OK;
}

static gboolean gst_dcr_sink_event(GstBaseTransform* trans, GstEvent* event) {
    GstDcr* self = GST_DCR(trans);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP && self->stream) {
        GST_DEBUG_OBJECT(self, "flushed: reset");
        self->stream->reset();
    }
    return GST_BASE_TRANSFORM_CLASS(gst_dcr_parent_class)->sink_event(trans, event);
}

static gboolean gst_dcr_stop(GstBaseTransform* trans) {
    gst_dcr_drop_stream(GST_DCR(trans));
    return TRUE;
}

static void gst_dcr_set_property(GObject* object, guint prop_id, const GValue* value, GParamSpec* pspec) {
    GstDcr* self = GST_DCR(object);
    switch (prop_id) {
    case PROP_PASSTHROUGH: {
        const gboolean on = g_value_get_boolean(value);
        GST_OBJECT_LOCK(self);
        // The filter did not see what passed meanwhile: it starts again.
        if (self->passthrough && !on) g_atomic_int_set(&self->resume_reset, 1);
        self->passthrough = on;
        GST_OBJECT_UNLOCK(self);
        gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), on);
        break;
    }
    case PROP_WIDE:
        GST_OBJECT_LOCK(self);
        self->wide = g_value_get_boolean(value);
        GST_OBJECT_UNLOCK(self);
        break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec); break;
    }
}

static void gst_dcr_get_property(GObject* object, guint prop_id, GValue* value, GParamSpec* pspec) {
    GstDcr* self = GST_DCR(object);
    switch (prop_id) {
    case PROP_PASSTHROUGH:
        GST_OBJECT_LOCK(self);
        g_value_set_boolean(value, self->passthrough);
        GST_OBJECT_UNLOCK(self);
        break;
    case PROP_WIDE:
        GST_OBJECT_LOCK(self);
        g_value_set_boolean(value, self->wide);
        GST_OBJECT_UNLOCK(self);
        break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec); break;
    }
}

static void gst_dcr_finalize(GObject* object) {
    gst_dcr_drop_stream(GST_DCR(object));
    G_OBJECT_CLASS(gst_dcr_parent_class)->finalize(object);
}

static void gst_dcr_class_init(GstDcrClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstAudioFilterClass* filter_class = GST_AUDIO_FILTER_CLASS(klass);

    gobject_class->set_property = gst_dcr_set_property;
    gobject_class->get_property = gst_dcr_get_property;
    gobject_class->finalize = gst_dcr_finalize;
    g_object_class_install_property(
        gobject_class, PROP_PASSTHROUGH,
        g_param_spec_boolean("passthrough", "Passthrough",
                             "Pass buffers through untouched; the filter starts again from idle when it is "
                             "turned off",
                             FALSE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                      GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        gobject_class, PROP_WIDE,
        g_param_spec_boolean("wide", "Wide 16-bit",
                             "Run S16 samples through the 32-bit filter the rate picks (s << 16, rounded back to "
                             "16 bits), which removes any offset (the default); false: DCR_Process, the 16-bit "
                             "filter, bit for bit, whose rounding can hold an offset of up to 1/8 of full scale. "
                             "Read when the caps are set",
                             TRUE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                      GST_PARAM_MUTABLE_READY)));

    gst_element_class_set_static_metadata(
        element_class, "DC offset remover", "Filter/Effect/Audio",
        "Removes the DC offset from PCM audio with libdcr's fixed-point high-pass filters "
        "(64-bit products, second-order above 48000 Hz; S16 with wide=false: the first-order Q15 filter; "
        "F32 and F64 as 32-bit integers), "
        "fading out to true silence when the input falls silent",
        "libdcr developers");
    GstCaps* caps = gst_caps_from_string(DCR_CAPS);
    gst_audio_filter_class_add_pad_templates(filter_class, caps);
    gst_caps_unref(caps);

    trans_class->transform_ip = GST_DEBUG_FUNCPTR(gst_dcr_transform_ip);
    trans_class->transform_ip_on_passthrough = FALSE;
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_dcr_sink_event);
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_dcr_stop);
    filter_class->setup = GST_DEBUG_FUNCPTR(gst_dcr_setup);
}

static void gst_dcr_init(GstDcr* self) {
    self->stream = nullptr;
    self->bounce = nullptr;
    self->scratch = nullptr;
    self->format = GST_AUDIO_FORMAT_UNKNOWN;
    self->resume_reset = 0;
    self->passthrough = FALSE;
    self->wide = TRUE;
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(gst_dcr_debug, "dcr", 0, "libdcr DC offset remover");
    return gst_element_register(plugin, "dcr", GST_RANK_NONE, GST_TYPE_DCR);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, dcr, "DC offset removal for PCM audio (libdcr)",
                  plugin_init, DCR_GST_VERSION, DCR_GST_LICENSE, DCR_GST_PACKAGE, DCR_GST_ORIGIN)
