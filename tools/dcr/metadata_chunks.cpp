// SPDX-License-Identifier: MIT
// The files' chunks, walked here where libsndfile's handling falls short:
// a WAV header's placeholder length, the recording's metadata copied into
// the output, and the pad byte libsndfile counts as a frame in AIFF.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "sound_files.h"
#include "sound_parts.h"

namespace dcrtool {

namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Walks the RIFF chunks of `b` from `from`: visit(at, size) for each chunk
// whose 8-byte header lies in `b` (`at` where its id starts, `size` as the
// header gives it), until visit returns true. The next chunk starts after
// the data and its pad byte, counted in 64 bits, so that no size, however
// large, leads the walk back or keeps it in place.
template <typename Visit>
void walk_riff_chunks(const std::vector<unsigned char>& b, size_t from, Visit&& visit) {
    for (uint64_t at = from; at + 8 <= b.size();) {
        const size_t here = static_cast<size_t>(at);
        const uint32_t size = le32(&b[here + 4]);
        if (visit(here, size)) return;
        at += 8 + uint64_t{size} + (size & 1);
    }
}

}  // namespace

void replace_placeholder_length(Source& s) {
    std::vector<unsigned char>& h = s.head;
    if (h.size() < 12 || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WAVE", 4) != 0) return;
    uint32_t align = 1;
    walk_riff_chunks(h, 12, [&](size_t at, uint32_t size) {
        if (std::memcmp(&h[at], "fmt ", 4) == 0 && at + 22 <= h.size())
            align = std::max<uint32_t>(1, uint32_t{h[at + 20]} | uint32_t{h[at + 21]} << 8);
        if (std::memcmp(&h[at], "data", 4) != 0) return false;
        if (size != 0 && size != 0xFFFFFFFFu) return true;
        const int64_t start = static_cast<int64_t>(at) + 8;
        int64_t length = s.seekable ? std::max<int64_t>(0, s.size - start) : int64_t{0xFFFFFFFF} - start;
        length = std::min<int64_t>(length, int64_t{0xFFFFFFFF} - start);
        length -= length % align;
        put_le32(&h[at + 4], static_cast<uint32_t>(length));
        put_le32(&h[4], static_cast<uint32_t>(start - 8 + length));
        s.length_replaced = true;
        return true;
    });
}

namespace {

// The most of a pipe kept in memory so that the chunks before its audio
// can be looked at before libsndfile reads them.
constexpr size_t kPipeHeadLimit = size_t{16} << 20;

// Reads n bytes at `at`: from the head, from a regular file, or from a pipe
// by keeping more of it in the head (when `more`, up to kPipeHeadLimit). A
// pipe's head is kept 64 KiB beyond what is read here, as it is at first:
// libsndfile reads its header in blocks, which may reach into the audio,
// and a pipe cannot give the bytes again.
bool read_at(Source& s, uint64_t at, size_t n, unsigned char* out, bool more) {
    std::vector<unsigned char>& h = s.head;
    if (at + n > h.size()) {
        if (s.seekable) return pread(s.fd, out, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
        if (!more || at + n > kPipeHeadLimit || s.consumed != static_cast<int64_t>(h.size())) return false;
        const size_t had = h.size(), want = static_cast<size_t>(at + n) + (size_t{1} << 16) - had;
        h.resize(had + want);
        const ssize_t got = read_fully(s.fd, h.data() + had, want, -1, s.wake_fd);
        h.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        s.consumed = static_cast<int64_t>(h.size());
        if (at + n > h.size()) return false;
    }
    std::memcpy(out, h.data() + at, n);
    return true;
}

// What the walk through a LIST chunk's sub-chunks found.
struct ListWalk {
    bool sound = true;     // no sub-chunk runs past the list's end
    uint64_t resume = 0;   // where libsndfile goes on with the file's chunks (0: after the list)
};

// Walks the sub-chunks of the LIST chunk at `at` the way libsndfile does:
// "adtl" and "INFO" stand alone wherever they come, four zero bytes end the
// walk, and a "data" id inside the list makes libsndfile back out and read
// the file's chunks on from there. A sub-chunk whose size takes it past the
// list's end (a header cut by it included) is what sends libsndfile's walk,
// which counts in 32 bits, back or round for ever.
ListWalk walk_list(Source& s, uint64_t at, uint32_t size, bool big, bool more) {
    ListWalk w;
    const uint64_t end = at + 8 + uint64_t{size};
    for (uint64_t sub = at + 8; sub < end;) {
        unsigned char c[8] = {};
        const size_t n = static_cast<size_t>(std::min<uint64_t>(8, end - sub));
        if (!read_at(s, sub, n, c, more)) return w;  // not there: libsndfile reads nothing more either
        const bool alone = n >= 4 && (std::memcmp(c, "adtl", 4) == 0 || std::memcmp(c, "INFO", 4) == 0);
        if (alone) {
            sub += 4;
            continue;
        }
        if (n >= 4 && std::memcmp(c, "data", 4) == 0) {
            w.resume = sub;
            return w;
        }
        if (n >= 4 && (le32(c) == 0 || std::memcmp(c, "exif", 4) == 0)) return w;
        if (n < 8) {
            // A cut header: zeros pad the list; anything else is a chunk
            // whose size lies past the end.
            w.sound = std::all_of(c, c + n, [](unsigned char b) { return b == 0; });
            return w;
        }
        const uint32_t len = big ? uint32_t{c[4]} << 24 | uint32_t{c[5]} << 16 | uint32_t{c[6]} << 8 | c[7] : le32(c + 4);
        if (sub + 8 + len > end) {
            w.sound = false;
            return w;
        }
        sub += 8 + uint64_t{len} + (len & 1);
    }
    return w;
}

}  // namespace

void hide_malformed_lists(Source& s) {
    const std::vector<unsigned char>& h = s.head;
    if (h.size() < 12 || std::memcmp(h.data() + 8, "WAVE", 4) != 0) return;
    const bool rf64 = std::memcmp(h.data(), "RF64", 4) == 0, big = std::memcmp(h.data(), "RIFX", 4) == 0;
    if (!rf64 && !big && std::memcmp(h.data(), "RIFF", 4) != 0) return;
    const uint64_t file_end = s.seekable ? static_cast<uint64_t>(std::max<int64_t>(s.size, 0)) : UINT64_MAX;
    uint64_t data_size = 0;  // an RF64 file's, from its ds64 chunk
    bool past_data = false;  // a pipe's chunks after the audio are not read before it
    for (uint64_t at = 12; at + 8 <= file_end;) {
        unsigned char c[8];
        if (!read_at(s, at, 8, c, !past_data)) return;
        const uint32_t size = big ? uint32_t{c[4]} << 24 | uint32_t{c[5]} << 16 | uint32_t{c[6]} << 8 | c[7] : le32(c + 4);
        uint64_t next = at + 8 + uint64_t{size} + (size & 1);
        if (rf64 && std::memcmp(c, "ds64", 4) == 0 && size >= 16) {
            unsigned char d[8];
            if (read_at(s, at + 16, 8, d, !past_data)) data_size = le32(d) | uint64_t{le32(d + 4)} << 32;
        }
        if (std::memcmp(c, "data", 4) == 0) {
            if (rf64 && size == 0xFFFFFFFFu && data_size != 0) {
                next = at + 8 + data_size + (data_size & 1);
            } else if (size == 0 || size == 0xFFFFFFFFu) {
                return;  // a placeholder left as it is: the audio may run to the end
            }
            past_data = true;
        }
        if (std::memcmp(c, "LIST", 4) == 0) {
            const ListWalk w = walk_list(s, at, size, big, !past_data);
            if (!w.sound) {
                unsigned char type[4] = {};
                read_at(s, at + 8, size >= 4 ? 4 : 0, type, false);
                std::string name;
                for (const unsigned char b : type) name += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
                s.hidden_ids.push_back(static_cast<int64_t>(at));
                s.malformed_lists.push_back(name);
            } else if (w.resume != 0) {
                next = w.resume;
            }
        }
        at = next;
    }
}

namespace {

// libsndfile pads a chunk it writes to a multiple of four bytes, and then
// cannot read back a list of labels that ends in padding. The last label
// takes the padding instead, as NULs after its text; a label of odd size
// takes its pad byte too, so that its size stays even and it ends the list.
void pad_label_list(std::vector<unsigned char>& list) {
    const size_t pad = (4 - list.size() % 4) % 4;
    if (pad == 0) return;
    size_t last = 0;
    uint32_t size = 0;
    walk_riff_chunks(list, 4, [&](size_t at, uint32_t chunk_size) {
        last = at;
        size = chunk_size;
        return false;
    });
    if (last == 0) return;
    const uint64_t end = last + 8 + uint64_t{size};
    if (end != list.size() && end + (size & 1) != list.size()) return;
    put_le32(&list[last + 4], static_cast<uint32_t>(list.size() + pad - last - 8));
    list.insert(list.end(), pad, 0);
}

}  // namespace

// Carries over what describes the recording: text tags, the channel map, a
// broadcast extension, cue points, and, into the input's own format, the
// chunks of labels (LIST adtl) and iXML that field recorders write. A format
// that has no room for one of them simply goes without.
void OutputFile::copy_tags(SNDFILE* in) {
    for (int t = SF_STR_FIRST; t <= SF_STR_LAST; ++t)
        if (const char* s = sf_get_string(in, t)) sf_set_string(sf_, t, s);
    std::vector<int> map(info_.channels);
    if (sf_command(in, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        sf_command(sf_, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
    // SF_BROADCAST_INFO holds 256 bytes of coding history; libsndfile keeps
    // more, and sets none from a struct too small for what it claims to
    // hold. The history is taken whole, in a struct of its size (NUL-ended).
    SF_BROADCAST_INFO fixed{};
    if (sf_command(in, SFC_GET_BROADCAST_INFO, &fixed, sizeof fixed) == SF_TRUE) {
        const size_t bytes = std::max(offsetof(SF_BROADCAST_INFO, coding_history) + fixed.coding_history_size + 1,
                                      sizeof fixed);
        std::vector<uint32_t> room((bytes + 3) / 4, 0);  // aligned as the struct is
        auto* bext = reinterpret_cast<SF_BROADCAST_INFO*>(room.data());
        const int fmt = info_.format & SF_FORMAT_TYPEMASK;
        const bool holds = fmt == SF_FORMAT_WAV || fmt == SF_FORMAT_WAVEX || fmt == SF_FORMAT_RF64;
        if ((sf_command(in, SFC_GET_BROADCAST_INFO, bext, static_cast<int>(bytes - 1)) != SF_TRUE ||
             sf_command(sf_, SFC_SET_BROADCAST_INFO, bext, static_cast<int>(bytes)) != SF_TRUE) &&
            holds)
            bext_dropped_ = fixed.coding_history_size;
    }
    uint32_t cues = 0;
    if (sf_command(in, SFC_GET_CUE_COUNT, &cues, sizeof cues) == SF_TRUE && cues > 0) {
        // SF_CUES with room for every point: the count, then the points.
        const size_t bytes = sizeof(uint32_t) + size_t{cues} * sizeof(SF_CUE_POINT);
        std::vector<unsigned char> list(bytes + sizeof(SF_CUE_POINT));
        if (sf_command(in, SFC_GET_CUE, list.data(), static_cast<int>(bytes)) == SF_TRUE)
            sf_command(sf_, SFC_SET_CUE, list.data(), static_cast<int>(bytes));
    }
    if (!same_format_) return;
    for (const char* id : {"LIST", "iXML"}) {
        SF_CHUNK_INFO want{};
        std::memcpy(want.id, id, 4);
        want.id_size = 4;
        for (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(in, &want); it; it = sf_next_chunk_iterator(it)) {
            SF_CHUNK_INFO chunk{};
            if (sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen == 0) continue;
            std::vector<unsigned char> data(chunk.datalen);
            chunk.data = data.data();
            if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR) continue;
            // LIST INFO comes from the text tags above; only the labels' list
            // is copied as it is.
            if (std::memcmp(id, "LIST", 4) == 0) {
                if (data.size() < 4 || std::memcmp(data.data(), "adtl", 4) != 0) continue;
                pad_label_list(data);
                chunk.data = data.data();
                chunk.datalen = static_cast<unsigned>(data.size());
            }
            std::memcpy(chunk.id, id, 4);
            chunk.id_size = 4;
            sf_set_chunk(sf_, &chunk);
        }
    }
}

namespace {

uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_be32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

}  // namespace

bool drop_aiff_pad_frame(int fd, int64_t frames) {
    unsigned char head[12];
    // Unsigned 8-bit samples go into an AIFF-C file ("raw " samples), the
    // rest into a plain AIFF: the sound chunk and its pad are the same.
    if (pread(fd, head, sizeof head, 0) != 12 || std::memcmp(head, "FORM", 4) != 0 ||
        (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0))
        return true;
    off_t comm = -1, ssnd = -1;
    unsigned char ssnd_head[12] = {};
    for (off_t at = 12;;) {
        unsigned char chunk[12];
        if (pread(fd, chunk, sizeof chunk, at) != 12) break;
        const uint32_t size = be32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0) comm = at;
        if (std::memcmp(chunk, "SSND", 4) == 0) {
            ssnd = at;
            std::memcpy(ssnd_head, chunk, sizeof chunk);
        }
        at += 8 + off_t{size} + (size & 1);
    }
    unsigned char count[4];
    if (comm < 0 || ssnd < 0 || pread(fd, count, 4, comm + 10) != 4) return true;
    const uint32_t offset = be32(ssnd_head + 8);
    const int64_t want = frames + 1;
    if (be32(count) != want || be32(ssnd_head + 4) != 8 + int64_t{offset} + want) return true;
    put_be32(count, static_cast<uint32_t>(frames));
    unsigned char size[4];
    put_be32(size, static_cast<uint32_t>(8 + int64_t{offset} + frames));
    return pwrite(fd, count, 4, comm + 10) == 4 && pwrite(fd, size, 4, ssnd + 4) == 4;
}

}  // namespace dcrtool
