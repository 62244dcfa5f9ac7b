// Mutated copies of a fixture for the Pictor, CUT and raw descriptor tests:
// a few bytes changed at random places, the same for every run.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/test_support.h"

namespace pxtest {

inline std::vector<Bytes> mutants(const Bytes &file, int count, uint32_t seed) {
    std::vector<Bytes> out;
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < count && !file.empty(); ++i) {
        Bytes m = file;
        uint32_t changes = 1 + next() % 4;
        for (uint32_t c = 0; c < changes; ++c)
            m[next() % m.size()] = (uint8_t)next();
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace pxtest
