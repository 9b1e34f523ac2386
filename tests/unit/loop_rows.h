// SPDX-License-Identifier: MIT
// The rows of the tables of loops (src/filters.h) the tests run by name:
// the portable table's and this target's, each row this processor can run.
#ifndef DCR_TEST_LOOP_ROWS_H
#define DCR_TEST_LOOP_ROWS_H

#include <cstring>
#include <string>
#include <vector>

#include "filters.h"

namespace dcr_test {

// The row's body, and its layout where the name does not say it (the
// portable bodies serve both).
inline std::string row_name(const dcr::LoopRow& r) {
    std::string name = r.name;
    if (r.layout == dcr::Layout::kLanes) return name;
    const char* tail = r.layout == dcr::Layout::kMono ? "_mono" : "_stereo";
    const size_t n = std::strlen(tail);
    if (name.size() >= n && name.compare(name.size() - n, n, tail) == 0) return name;
    return name + (r.layout == dcr::Layout::kMono ? " mono" : " stereo");
}

// lanes: the lane rows, else the mono and stereo ones.
inline std::vector<const dcr::LoopRow*> usable_rows(bool lanes) {
    std::vector<const dcr::LoopRow*> all;
    for (const dcr::LoopTable& t : {dcr::portable_loops(), dcr::target_loops()}) {
        for (const dcr::LoopRow& r : t) {
            if ((r.layout == dcr::Layout::kLanes) != lanes) continue;
            if (r.usable != nullptr && !r.usable()) continue;  // the processor lacks its instructions
            all.push_back(&r);
        }
    }
    return all;
}

// The fade-outs of a whole block: the portable forms, the reference, and
// the target's where they are others (BlockForms).
struct FadeForm {
    std::string name;
    dcr::FadeOutBody* fade_16;
    dcr::FadeOutBody* fade_32;
};

inline std::vector<FadeForm> fade_forms() {
    std::vector<FadeForm> all = {{"fade_out_portable", dcr::fade_out_16_portable, dcr::fade_out_32_portable}};
    const dcr::BlockForms& t = dcr::target_forms();
    if (t.fade_out_16 != dcr::fade_out_16_portable || t.fade_out_32 != dcr::fade_out_32_portable) {
        all.push_back({std::string("target's (") + t.name + ")", t.fade_out_16, t.fade_out_32});
    }
    return all;
}

}  // namespace dcr_test

#endif  // DCR_TEST_LOOP_ROWS_H
