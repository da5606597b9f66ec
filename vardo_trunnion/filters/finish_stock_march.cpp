// The finish-stock march, tip by tip: each tip walks its own window of steps from the far end
// down, in chunks whose voxel offsets are computed in one vectorisable pass, and stops at the
// first solid voxel, which is its deepest.
#include "finish_stock_march.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vt {
namespace {

// Per tip the steps [first, last] outside which it cannot lie in the grid; empty when
// last < first. In voxel units a tip moves on the line u(k) = (p - origin) / cell + ax * k; the
// window is where that line lies within the grid widened by a margin far above the rounding of
// the sample computation (1e-9 of the magnitudes involved, then one step more each side). A
// window only spares lookups of steps that cannot land in the grid; inside it every step is
// decided by the exact test.
struct Window {
    long long first, last;
};

Window step_window(const double p[3], const std::array<double, 3> &ax,
                   const std::array<double, 3> &origin, double cell, const VoxelGrid &g,
                   long long steps) {
    const double kmax = static_cast<double>(steps);
    double lo = 1.0, hi = kmax;
    for (int j = 0; j < 3; ++j) {
        const double b = (p[j] - origin[j]) / cell;
        const double size =
            (std::fabs(p[j]) + std::fabs(origin[j]) + std::fabs(ax[j]) * kmax * cell) / cell;
        const double m = 1e-9 * (size + 1.0);
        const double dim = static_cast<double>(g.dim[j]);
        if (ax[j] == 0.0) {
            if (!(b >= -m && b < dim + m)) hi = 0.0;
            continue;
        }
        double k1 = (-m - b) / ax[j], k2 = (dim + m - b) / ax[j];
        if (k1 > k2) std::swap(k1, k2);
        k1 -= 1.0 + 1e-9 * std::fabs(k1);  // a NaN here (from inf - inf) narrows nothing
        k2 += 1.0 + 1e-9 * std::fabs(k2);
        lo = std::max(lo, k1);
        hi = std::min(hi, k2);
    }
    if (!(lo <= hi)) return {steps + 1, 0};
    return {static_cast<long long>(std::floor(lo)), static_cast<long long>(std::ceil(hi))};
}

// Steps whose offsets one pass computes: long enough to vectorise, short enough that a tip
// stopping at its first hit wastes little.
constexpr int kChunk = 32;

// The samples of one tip. In voxel units a sample is u = ((p + ax * (k * cell)) - origin) / cell
// per axis; its voxel exists when 0 <= u < dim on each axis (equivalent to the floored index
// being in range, and NaN fails it), and it is then floor(u), u's integer part.
struct Sampler {
    double ax[3], o[3], cell, n[3], st[3], low;  // st: byte strides; low: the lowest voxel's
                                                 // byte offset from the data pointer
    bool wide;  // k can reach 2^53 or a dim 2^31: the offsets are computed one at a time

    bool inside(const double p[3], long long k) const {
        const double kc = static_cast<double>(k) * cell;
        for (int j = 0; j < 3; ++j) {
            const double u = ((p[j] + ax[j] * kc) - o[j]) / cell;
            if (!(u >= 0.0 && u < n[j])) return false;
        }
        return true;
    }

    // Byte offsets from the lowest voxel of samples k, k - 1, ..., k - len + 1, every one inside
    // the grid. The common case is written to vectorise: k - s is exact as double(k) - s below
    // 2^53, an index converts through int32 below 2^31, and an offset is exact in a double (a
    // grid spans less than 2^53 bytes).
    void offsets(const double p[3], long long k, int len, double *off) const {
        if (wide) {
            for (int s = 0; s < len; ++s) {
                const double kc = static_cast<double>(k - s) * cell;
                double sum = -low;
                for (int j = 0; j < 3; ++j) {
                    const double u = ((p[j] + ax[j] * kc) - o[j]) / cell;
                    sum += static_cast<double>(static_cast<std::int64_t>(u)) * st[j];
                }
                off[s] = sum;
            }
            return;
        }
        const double x = p[0], y = p[1], z = p[2], kd = static_cast<double>(k);
        const double a0 = ax[0], a1 = ax[1], a2 = ax[2], o0 = o[0], o1 = o[1], o2 = o[2];
        const double s0 = st[0], s1 = st[1], s2 = st[2], c = cell, base = low;
        for (int s = 0; s < len; ++s) {
            const double kc = (kd - static_cast<double>(s)) * c;
            const double u0 = ((x + a0 * kc) - o0) / c;
            const double u1 = ((y + a1 * kc) - o1) / c;
            const double u2 = ((z + a2 * kc) - o2) / c;
            off[s] = static_cast<double>(static_cast<std::int32_t>(u0)) * s0 +
                     static_cast<double>(static_cast<std::int32_t>(u1)) * s1 +
                     static_cast<double>(static_cast<std::int32_t>(u2)) * s2 - base;
        }
    }
};

// K polls over W units of work (window steps): poll j is due once j * W / K units are done.
class Polls {
  public:
    Polls(long long count, unsigned long long work, const std::function<void()> &poll)
        : count_(count), work_(work), poll_(poll) {}

    // Runs every poll due at `done`; returns the work left before the next one (0: none left).
    unsigned long long run_due(unsigned long long done) {
        while (issued_ < count_ && due(issued_) <= done) {
            poll_();
            ++issued_;
        }
        return issued_ < count_ ? due(issued_) - done : 0;
    }
    void finish() {
        for (; issued_ < count_; ++issued_) poll_();
    }

  private:
    unsigned long long due(long long j) const {
        return static_cast<unsigned long long>(static_cast<unsigned __int128>(j) * work_ /
                                               static_cast<unsigned long long>(count_));
    }
    long long count_, issued_ = 0;
    unsigned long long work_;
    const std::function<void()> &poll_;
};

// Each tip in turn. Along a tip every u is monotone in k (each operation of the sample is), so
// the steps that lie in the grid form one run inside the window: its ends are found by testing
// from the window's ends, and the run is looked up from its far end down to the first solid
// voxel, the tip's deepest.
template <class SolidT>
void march(SolidT solid, const MarchTips &t, const std::vector<Window> &win, const Sampler &smp,
           const char *data, double *depth, Polls &polls) {
    const char *low = data + static_cast<std::int64_t>(smp.low);
    double off[kChunk];
    unsigned long long done = 0;  // window steps dealt with
    for (std::size_t i = 0; i < t.n; ++i) {
        depth[i] = 0.0;
        const long long first = win[i].first, last = win[i].last;
        if (last < first) continue;
        const unsigned long long end = done + static_cast<unsigned long long>(last - first + 1);
        const double p[3] = {t.x[i], t.y[i], t.z[i]};
        long long k = last, bottom = first;
        while (k >= bottom && !smp.inside(p, k)) --k;
        while (bottom <= k && !smp.inside(p, bottom)) ++bottom;
        done += static_cast<unsigned long long>(last - k);
        while (k >= bottom) {
            const unsigned long long gap = polls.run_due(done);
            long long len = std::min<long long>(k - bottom + 1, kChunk);
            if (gap > 0 && gap < static_cast<unsigned long long>(len))
                len = static_cast<long long>(gap);
            const int n = static_cast<int>(len);
            smp.offsets(p, k, n, off);
            int s = 0;
            while (s < n && !solid(low + static_cast<std::int64_t>(off[s]))) ++s;
            if (s < n) {
                depth[i] = static_cast<double>(k - s) * smp.cell;
                break;
            }
            done += static_cast<unsigned long long>(n);
            k -= n;
        }
        done = end;
    }
    polls.finish();
}

}  // namespace

bool march_depths(const VoxelGrid &grid, const MarchTips &tips, const std::array<double, 3> &ax,
                  const std::array<double, 3> &origin, double cell, long long steps, double *depth,
                  const std::function<void()> &poll) {
    std::vector<Window> win(tips.n);
    unsigned long long work = 0;
    for (std::size_t i = 0; i < tips.n; ++i) {
        const double p[3] = {tips.x[i], tips.y[i], tips.z[i]};
        win[i] = step_window(p, ax, origin, cell, grid, steps);
        if (win[i].last >= win[i].first)
            work += static_cast<unsigned long long>(win[i].last - win[i].first + 1);
    }
    Sampler smp{};
    smp.low = 0.0;  // no voxel exists when a dim is 0: low is then never used
    smp.cell = cell;
    smp.wide = steps >= (1LL << 53);
    for (int j = 0; j < 3; ++j) {
        smp.ax[j] = ax[j];
        smp.o[j] = origin[j];
        smp.n[j] = static_cast<double>(grid.dim[j]);
        smp.st[j] = static_cast<double>(grid.stride[j]);
        if (grid.dim[j] > 0)
            smp.low += static_cast<double>(
                std::min<std::int64_t>(0, (grid.dim[j] - 1) * grid.stride[j]));
        smp.wide = smp.wide || grid.dim[j] >= (std::int64_t(1) << 31);
    }
    Polls polls(steps, work, poll);
    return with_solid(grid,
                      [&](auto solid) { march(solid, tips, win, smp, grid.data, depth, polls); });
}

}  // namespace vt
