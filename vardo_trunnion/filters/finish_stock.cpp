// Finish-stock check: how much material of the carried stock model stands above each cutting move.
//   _finish_stock_check(segments, carrier, pivot, expected) -> dict of the ten "finish_stock_*"
//   keys, or {} when no cutting move has a b_deg. `carrier` gives occ (3-D grid, material where
//   > 0, read in place whatever its dtype and strides), cell (voxel edge, mm) and origin (work
//   position of voxel (0, 0, 0)); pivot is the work pivot (3,), expected the planned allowance, mm.
// Cutting moves are grouped by pose (float(b_deg), float(c_deg or 0.0)). Per pose every tip is
// undone into the work frame and marched along the pose's tool axis, K = ceil(reach / cell)
// steps of one cell, all tips together per step; a tip's depth is the largest k * cell at which it
// lands in material (0.0 when it never does). check_cancel() is polled once per step.
#include "moves.hpp"

#include "../bindings.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace vt {
namespace {

const char *const kBasis = "sampled axial columns through approximate occupancy; not swept engagement";

// The occupancy grid as it lies in memory: byte strides, never copied.
struct Grid {
    const char *data;
    py::ssize_t dim[3];
    py::ssize_t stride[3];
};

// `voxel > 0` for one element type, read unaligned and, for a foreign byte order, swapped.
template <class T, bool Swap>
struct Solid {
    bool operator()(const char *p) const {
        unsigned char b[sizeof(T)];
        std::memcpy(b, p, sizeof(T));
        if (Swap) std::reverse(b, b + sizeof(T));
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v > T(0);
    }
};

// IEEE half: above 0 when the sign is clear, the value is not zero and not NaN.
template <bool Swap>
struct SolidHalf {
    bool operator()(const char *p) const {
        unsigned char b[2];
        std::memcpy(b, p, 2);
        if (Swap) std::swap(b[0], b[1]);
        std::uint16_t h;
        std::memcpy(&h, b, 2);
        const bool nan = (h & 0x7c00u) == 0x7c00u && (h & 0x03ffu) != 0;
        return !(h & 0x8000u) && (h & 0x7fffu) != 0 && !nan;
    }
};

template <bool Swap, class F>
bool dispatch_order(char kind, py::ssize_t size, F &&f) {
    switch (kind) {
    case 'b':
    case 'u':
        if (size == 1) return f(Solid<std::uint8_t, Swap>{}), true;
        if (size == 2) return f(Solid<std::uint16_t, Swap>{}), true;
        if (size == 4) return f(Solid<std::uint32_t, Swap>{}), true;
        if (size == 8) return f(Solid<std::uint64_t, Swap>{}), true;
        return false;
    case 'i':
        if (size == 1) return f(Solid<std::int8_t, Swap>{}), true;
        if (size == 2) return f(Solid<std::int16_t, Swap>{}), true;
        if (size == 4) return f(Solid<std::int32_t, Swap>{}), true;
        if (size == 8) return f(Solid<std::int64_t, Swap>{}), true;
        return false;
    case 'f':
        if (size == 2) return f(SolidHalf<Swap>{}), true;
        if (size == 4) return f(Solid<float, Swap>{}), true;
        if (size == 8) return f(Solid<double, Swap>{}), true;
        if (!Swap && size == static_cast<py::ssize_t>(sizeof(long double)))
            return f(Solid<long double, false>{}), true;
        return false;
    default:
        return false;
    }
}

// Calls f with the voxel test for the grid's element type.
template <class F>
void with_voxel_test(const py::array &occ, F &&f) {
    const py::dtype dt = occ.dtype();
    const bool native = truthy(dt.attr("isnative"));
    const bool done = native ? dispatch_order<false>(dt.kind(), dt.itemsize(), f)
                             : dispatch_order<true>(dt.kind(), dt.itemsize(), f);
    if (!done) {
        PyErr_SetObject(PyExc_TypeError,
                        pct("the stock model's occupancy grid must hold booleans or numbers, got "
                            "dtype %s",
                            py::make_tuple(dt))
                            .ptr());
        throw py::error_already_set();
    }
}

// One pose's tips in the work frame, by coordinate.
struct Tips {
    std::vector<double> x, y, z;
    size_t size() const { return x.size(); }
};

// Step k of the march: every tip moved k * cell along ax; a tip that lands in material gets
// depth k * cell. The voxel index floor((q - origin) / cell) exists when 0 <= u < dim on each
// axis, u the unfloored quotient (equivalent, and NaN fails it), so no float reaches an integer
// unless it is in range.
template <class Voxel>
void march_step(const Grid &g, Voxel solid, const Tips &t, const Vec3 &ax, const Vec3 &origin,
                double cell, double kc, double *d) {
    const double s0 = ax[0] * kc, s1 = ax[1] * kc, s2 = ax[2] * kc;
    const double n0 = static_cast<double>(g.dim[0]), n1 = static_cast<double>(g.dim[1]),
                 n2 = static_cast<double>(g.dim[2]);
    const size_t n = t.size();
    const double *x = t.x.data(), *y = t.y.data(), *z = t.z.data();
    for (size_t i = 0; i < n; ++i) {
        const double u0 = ((x[i] + s0) - origin[0]) / cell;
        const double u1 = ((y[i] + s1) - origin[1]) / cell;
        const double u2 = ((z[i] + s2) - origin[2]) / cell;
        if (!(u0 >= 0.0 && u0 < n0 && u1 >= 0.0 && u1 < n1 && u2 >= 0.0 && u2 < n2)) continue;
        const char *v = g.data + static_cast<py::ssize_t>(u0) * g.stride[0] +
                        static_cast<py::ssize_t>(u1) * g.stride[1] +
                        static_cast<py::ssize_t>(u2) * g.stride[2];
        if (solid(v)) d[i] = kc;
    }
}

// All K steps of one pose; poll() runs before every step with the GIL held.
template <class Voxel, class Poll>
void march(const Grid &g, Voxel solid, const Tips &t, const Vec3 &ax, const Vec3 &origin,
           double cell, long long steps, double *d, Poll &&poll) {
    const bool release = t.size() >= 4096;
    for (long long k = 1; k <= steps; ++k) {
        poll();
        const double kc = static_cast<double>(k) * cell;
        if (release) {
            py::gil_scoped_release nogil;
            march_step(g, solid, t, ax, origin, cell, kc, d);
        } else {
            march_step(g, solid, t, ax, origin, cell, kc, d);
        }
    }
}

// Pose keys compare as floats: 0.0 and -0.0 are one pose, a NaN angle is a pose of its own.
struct PoseKeyHash {
    size_t operator()(const std::pair<std::uint64_t, std::uint64_t> &k) const {
        return std::hash<std::uint64_t>()(k.first) ^ (std::hash<std::uint64_t>()(k.second) * 31u);
    }
};
std::uint64_t key_bits(double v) {
    if (v == 0.0) v = 0.0;
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Pose {
    double tilt, platter;
    Tips tips;
};

// Walk the segments once: cutting moves with a b_deg, by pose, in order of first appearance.
std::vector<Pose> group_by_pose(const Ns &ns, py::handle segments) {
    std::vector<Pose> poses;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, size_t, PoseKeyHash> index;
    py::object none = py::none();
    for (py::handle s : segments) {
        if (!py_eq(getattr_fast(s, VT_NAME("move")), ns("MoveType").attr("FEED"))) continue;
        py::object b = getattr_or(s, VT_NAME("b_deg"), none);
        if (b.is_none()) continue;
        const double tilt = to_float(b);
        py::object c = getattr_fast(s, VT_NAME("c_deg"));
        const double platter = truthy(c) ? to_float(c) : 0.0;
        const Vec3 p = tip_of(s);
        size_t at = poses.size();
        if (std::isnan(tilt) || std::isnan(platter)) {
            poses.push_back({tilt, platter, {}});
        } else {
            auto found = index.emplace(std::make_pair(key_bits(tilt), key_bits(platter)), at);
            if (found.second) poses.push_back({tilt, platter, {}});
            at = found.first->second;
        }
        Tips &t = poses[at].tips;
        t.x.push_back(p[0]);
        t.y.push_back(p[1]);
        t.z.push_back(p[2]);
    }
    return poses;
}

struct Worst {
    Vec3 tip;
    double tilt, platter, depth;
};

}  // namespace

void def_finish_stock_check(py::module_ &m, const Ns &ns) {
    m.def(
        "_finish_stock_check",
        [ns](py::object segments, py::object carrier, py::object pivot, py::object expected) {
            std::vector<Pose> poses = group_by_pose(ns, segments);
            py::dict out;
            if (poses.empty()) return out;

            const Vec3 piv = vec3(pivot, "pivot");
            py::object occ_obj = carrier.attr("occ");
            const py::array occ = py::isinstance<py::array>(occ_obj)
                                      ? py::reinterpret_borrow<py::array>(occ_obj)
                                      : py::array(ns("np").attr("asarray")(occ_obj));
            if (occ.ndim() != 3) {
                refuse(pct("the stock model's occupancy grid must be three-dimensional, got "
                           "shape %r",
                           py::make_tuple(occ.attr("shape"))));
            }
            const double cell = to_float(carrier.attr("cell"));
            if (!(cell > 0.0) || !std::isfinite(cell)) {
                refuse(pct("the stock model's cell must be a positive number of mm, got %r",
                           py::make_tuple(cell)));
            }
            const Vec3 origin = vec3(carrier.attr("origin"), "origin");
            const double want = to_float(expected);
            const double over_at = want + cell;

            const Grid g{static_cast<const char *>(occ.data()),
                         {occ.shape(0), occ.shape(1), occ.shape(2)},
                         {occ.strides(0), occ.strides(1), occ.strides(2)}};
            double diagonal = 0.0;  // norm(shape * cell)
            for (py::ssize_t a : g.dim) diagonal += (static_cast<double>(a) * cell) * (static_cast<double>(a) * cell);
            diagonal = std::sqrt(diagonal);

            std::vector<std::vector<double>> depths;
            std::vector<Worst> worst;
            for (Pose &pose : poses) {
                const Mat3 r = rotation(pose.tilt, pose.platter);
                const Vec3 ax = vec3(ns("_trunnion").attr("tool_axis_in_part_frame")(
                                         pose.tilt, pose.platter),
                                     "the tool axis");
                Tips &t = pose.tips;
                const size_t n = t.size();
                double far = 0.0;
                bool finite = true;
                for (size_t i = 0; i < n; ++i) {
                    const Vec3 q = pose_undo(r, {t.x[i], t.y[i], t.z[i]}, piv);
                    t.x[i] = q[0];
                    t.y[i] = q[1];
                    t.z[i] = q[2];
                    const double a = q[0] - origin[0], b = q[1] - origin[1], c = q[2] - origin[2];
                    const double dist = std::sqrt(a * a + b * b + c * c);
                    finite = finite && std::isfinite(dist);
                    far = std::max(far, dist);
                }
                const double steps_f = std::ceil((diagonal + far) / cell);
                if (!finite || !std::isfinite(ax[0] + ax[1] + ax[2])) {
                    refuse(pct("cannot measure the finish stock of the pose (tilt %r, platter "
                               "%r): its tips, undone into the work frame, its tool axis or the "
                               "stock model's origin are not finite",
                               py::make_tuple(pose.tilt, pose.platter)));
                }
                if (!(steps_f < 4.0e18)) {
                    refuse(pct("cannot measure the finish stock of the pose (tilt %r, platter "
                               "%r): its tips lie up to %r mm from the stock model's origin, too far to "
                               "march in steps of %r mm",
                               py::make_tuple(pose.tilt, pose.platter, far, cell)));
                }
                const long long steps = static_cast<long long>(steps_f);
                std::vector<double> d(n, 0.0);
                with_voxel_test(occ, [&](auto solid) {
                    march(g, solid, t, ax, origin, cell, steps, d.data(),
                          [&] { ns("check_cancel")(); });
                });

                // the five deepest, as the last five of an ascending sort, visited ascending
                std::vector<size_t> order(n);
                std::iota(order.begin(), order.end(), size_t(0));
                const size_t top = std::min<size_t>(5, n);
                std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top),
                                  order.end(), [&](size_t a, size_t b) {
                                      return d[a] > d[b] || (d[a] == d[b] && a > b);
                                  });
                for (size_t j = top; j-- > 0;) {
                    const size_t i = order[j];
                    if (d[i] > over_at) {
                        worst.push_back({{t.x[i], t.y[i], t.z[i]}, pose.tilt, pose.platter, d[i]});
                    }
                }
                depths.push_back(std::move(d));
            }

            size_t total = 0;
            for (const auto &d : depths) total += d.size();
            py::array_t<double> all(static_cast<py::ssize_t>(total));
            double *p = all.mutable_data();
            py::ssize_t over = 0;
            for (const auto &d : depths) {
                for (double v : d) {
                    *p++ = v;
                    if (v > over_at) ++over;
                }
            }
            std::stable_sort(worst.begin(), worst.end(),
                             [](const Worst &a, const Worst &b) { return a.depth > b.depth; });
            py::list worst_rows;
            for (size_t j = 0; j < std::min<size_t>(5, worst.size()); ++j) {
                const Worst &w = worst[j];
                py::dict row;
                row["tip_in_part_mm"] = py_list(py::make_tuple(w.tip[0], w.tip[1], w.tip[2]));
                row["tilt_deg"] = w.tilt;
                row["platter_deg"] = w.platter;
                row["stock_above_mm"] = w.depth;
                worst_rows.append(row);
            }

            py::object np = ns("np");
            out["finish_stock_mean_mm"] = py_float(np.attr("mean")(all));
            out["finish_stock_p95_mm"] = py_float(np.attr("percentile")(all, 95.0));
            out["finish_stock_max_mm"] = py_float(all.attr("max")());
            out["finish_stock_expected_mm"] = want;
            out["finish_stock_over_pct"] =
                static_cast<double>(over) / static_cast<double>(total) * 100.0;
            out["finish_stock_over_samples"] = over;
            out["finish_stock_checked_samples"] = total;
            out["finish_stock_worst_samples"] = worst_rows;
            out["finish_stock_grid_mm"] = cell;
            out["finish_stock_basis"] = kBasis;
            return out;
        },
        py::arg("segments"), py::arg("carrier"), py::arg("pivot"), py::arg("expected"),
        sigdoc("_finish_stock_check", "segments, carrier, pivot, expected",
               "Finish-stock figures from the carried stock model: per cutting move the material "
               "above its tip along its pose's tool axis, mm; {} when no cutting move carries a "
               "pose.")
            .c_str());
}

}  // namespace vt
