#pragma once
// A unit's turnarounds over a bus watched for as long as it runs: least,
// median, 99th percentile and most. The first kExactSamples are kept as
// they came, and their figures are exact; past that they are counted in
// buckets whose width is 1/64 of their value (memory stays flat however
// long the watch), so the median and the 99th percentile are within 1/128
// of the true figure, the least and the most still exact.
#include <cstdint>
#include <optional>
#include <vector>

#include "pc/clock.h"

namespace bus {

struct Turnarounds {
    pc::Nanoseconds least = 0, median = 0, p99 = 0, most = 0;
};

class TurnaroundSamples {
public:
    static constexpr std::size_t kExactSamples = 4096;

    void add(pc::Nanoseconds turnaround);
    std::uint64_t count() const { return m_count; }
    // The latest added; only once count() > 0.
    pc::Nanoseconds last() const { return m_last; }
    // The figures; nullopt before a sample.
    std::optional<Turnarounds> figures() const;

private:
    void count_in_bucket(pc::Nanoseconds turnaround);

    std::uint64_t m_count = 0;
    pc::Nanoseconds m_last = 0, m_least = 0, m_most = 0;
    std::vector<pc::Nanoseconds> m_exact; // until kExactSamples came
    std::vector<std::uint64_t> m_buckets; // after: a count per bucket
};

} // namespace bus
