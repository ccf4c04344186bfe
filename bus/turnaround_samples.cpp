#include "bus/turnaround_samples.h"

#include <algorithm>
#include <bit>

namespace bus {

namespace {

// Values below 64 ns a bucket each; above, 64 buckets an octave.
constexpr int kFineBits = 6;
constexpr std::uint64_t kFine = 1u << kFineBits;
constexpr std::size_t kBuckets = kFine + (64 - kFineBits) * kFine;

std::size_t bucket_of(pc::Nanoseconds value)
{
    const auto v = static_cast<std::uint64_t>(std::max<pc::Nanoseconds>(value, 0));
    if (v < kFine) return v;
    const int octave = std::bit_width(v) - 1 - kFineBits; // 0 for 64..127
    return kFine + static_cast<std::size_t>(octave) * kFine + ((v >> octave) & (kFine - 1));
}

// The middle of a bucket.
pc::Nanoseconds value_of(std::size_t bucket)
{
    if (bucket < kFine) return static_cast<pc::Nanoseconds>(bucket);
    const std::size_t octave = (bucket - kFine) / kFine;
    const std::uint64_t low = (kFine + (bucket - kFine) % kFine) << octave;
    return static_cast<pc::Nanoseconds>(low + ((std::uint64_t{1} << octave) >> 1));
}

// The nearest rank of `fraction` of `count` values, from 0.
std::uint64_t rank(std::uint64_t count, double fraction)
{
    const auto at = static_cast<std::uint64_t>(fraction * static_cast<double>(count) + 0.999999);
    return std::min(std::max<std::uint64_t>(at, 1), count) - 1;
}

} // namespace

void TurnaroundSamples::add(pc::Nanoseconds turnaround)
{
    m_least = m_count == 0 ? turnaround : std::min(m_least, turnaround);
    m_most = m_count == 0 ? turnaround : std::max(m_most, turnaround);
    m_last = turnaround;
    ++m_count;
    if (m_buckets.empty() && m_exact.size() < kExactSamples) {
        m_exact.push_back(turnaround);
        return;
    }
    if (m_buckets.empty()) {
        m_buckets.assign(kBuckets, 0);
        for (pc::Nanoseconds kept : m_exact) count_in_bucket(kept);
        m_exact.clear();
        m_exact.shrink_to_fit();
    }
    count_in_bucket(turnaround);
}

void TurnaroundSamples::count_in_bucket(pc::Nanoseconds turnaround)
{
    ++m_buckets[bucket_of(turnaround)];
}

std::optional<Turnarounds> TurnaroundSamples::figures() const
{
    if (m_count == 0) return std::nullopt;
    if (m_buckets.empty()) {
        std::vector<pc::Nanoseconds> sorted = m_exact;
        std::sort(sorted.begin(), sorted.end());
        return Turnarounds{m_least, sorted[rank(m_count, 0.5)], sorted[rank(m_count, 0.99)], m_most};
    }
    // The value at a rank: its bucket's middle, kept within the least and the most.
    const auto at = [this](std::uint64_t wanted) {
        std::uint64_t seen = 0;
        for (std::size_t b = 0; b < m_buckets.size(); ++b) {
            seen += m_buckets[b];
            if (seen > wanted) return std::clamp(value_of(b), m_least, m_most);
        }
        return m_most;
    };
    return Turnarounds{m_least, at(rank(m_count, 0.5)), at(rank(m_count, 0.99)), m_most};
}

} // namespace bus
