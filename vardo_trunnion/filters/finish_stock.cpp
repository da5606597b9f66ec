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

const char *const kBasis =
    "sampled axial columns through approximate occupancy; not swept engagement";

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

// One pose's tips in the work frame, by coordinate, and per tip the window of steps
// [first, last] outside which it cannot lie in the grid.
struct Tips {
    std::vector<double> x, y, z;
    std::vector<long long> first, last;
    size_t size() const { return x.size(); }
};

// The step windows. In voxel units a tip moves on the line u(k) = (p - origin) / cell + ax * k;
// the window is where that line lies within the grid widened by a margin far above the rounding
// of the step computation below (1e-9 of the magnitudes involved, then one step more each side).
// A window only spares the index work of steps that cannot land in the grid; inside it every step
// is decided by the exact test, so the depths are those of the full march.
void step_windows(Tips &t, const Vec3 &ax, const Vec3 &origin, double cell, const Grid &g,
                  long long steps) {
    const size_t n = t.size();
    const double kmax = static_cast<double>(steps);
    const std::vector<double> *coords[3] = {&t.x, &t.y, &t.z};
    t.first.assign(n, 1);
    t.last.assign(n, steps);
    for (size_t i = 0; i < n; ++i) {
        double lo = 1.0, hi = kmax;
        for (int j = 0; j < 3; ++j) {
            const double p = (*coords[j])[i];
            const double b = (p - origin[j]) / cell;
            const double size =
                (std::fabs(p) + std::fabs(origin[j]) + std::fabs(ax[j]) * kmax * cell) / cell;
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
        if (!(lo <= hi)) {
            t.first[i] = steps + 1;
            t.last[i] = 0;
        } else {
            t.first[i] = static_cast<long long>(std::floor(lo));
            t.last[i] = static_cast<long long>(std::ceil(hi));
        }
    }
}

// Step k of the march: every tip whose window holds k moved k * cell along ax; a tip that lands
// in material gets depth k * cell. The voxel index floor((q - origin) / cell) exists when
// 0 <= u < dim on each axis, u the unfloored quotient (equivalent, and NaN fails it), so no float
// reaches an integer unless it is in range.
template <class Voxel>
void march_step(const Grid &g, Voxel solid, const Tips &t, const Vec3 &ax, const Vec3 &origin,
                double cell, long long k, double *d) {
    const double kc = static_cast<double>(k) * cell;
    const double s0 = ax[0] * kc, s1 = ax[1] * kc, s2 = ax[2] * kc;
    const double n0 = static_cast<double>(g.dim[0]), n1 = static_cast<double>(g.dim[1]),
                 n2 = static_cast<double>(g.dim[2]);
    const size_t n = t.size();
    const double *x = t.x.data(), *y = t.y.data(), *z = t.z.data();
    const long long *first = t.first.data(), *last = t.last.data();
    for (size_t i = 0; i < n; ++i) {
        if (k < first[i] || k > last[i]) continue;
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
        if (release) {
            py::gil_scoped_release nogil;
            march_step(g, solid, t, ax, origin, cell, k, d);
        } else {
            march_step(g, solid, t, ax, origin, cell, k, d);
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
    py::object feed = ns("MoveType").attr("FEED");
    size_t last = 0;  // the pose of the previous cutting move: the usual next one
    for (py::handle s : segments) {
        if (!py_eq(getattr_fast(s, VT_NAME("move")), feed)) continue;
        py::object b = getattr_or(s, VT_NAME("b_deg"), none);
        if (b.is_none()) continue;
        const double tilt = to_float(b);
        py::object c = getattr_fast(s, VT_NAME("c_deg"));
        const double platter = truthy(c) ? to_float(c) : 0.0;
        const Vec3 p = tip_of(s);
        size_t at = poses.size();
        if (std::isnan(tilt) || std::isnan(platter)) {
            poses.push_back({tilt, platter, {}});
        } else if (at > 0 && poses[last].tilt == tilt && poses[last].platter == platter) {
            at = last;
        } else {
            auto found = index.emplace(std::make_pair(key_bits(tilt), key_bits(platter)), at);
            if (found.second) poses.push_back({tilt, platter, {}});
            at = found.first->second;
        }
        last = at;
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

// The carried stock model as the march reads it.
struct Model {
    py::array occ;
    Grid grid;
    double cell;
    Vec3 origin;
    double diagonal;  // norm(shape * cell), mm
};

Model read_model(const Ns &ns, py::handle carrier) {
    py::object occ_obj = carrier.attr("occ");
    py::array occ = py::isinstance<py::array>(occ_obj)
                        ? py::reinterpret_borrow<py::array>(occ_obj)
                        : py::reinterpret_borrow<py::array>(ns("np").attr("asarray")(occ_obj));
    if (occ.ndim() != 3) {
        refuse(pct("the stock model's occupancy grid must be three-dimensional, got shape %r",
                   py::make_tuple(occ.attr("shape"))));
    }
    const double cell = to_float(carrier.attr("cell"));
    if (!(cell > 0.0) || !std::isfinite(cell)) {
        refuse(pct("the stock model's cell must be a positive number of mm, got %r",
                   py::make_tuple(cell)));
    }
    const Vec3 origin = vec3(carrier.attr("origin"), "origin");
    const Grid g{static_cast<const char *>(occ.data()),
                 {occ.shape(0), occ.shape(1), occ.shape(2)},
                 {occ.strides(0), occ.strides(1), occ.strides(2)}};
    double diagonal = 0.0;
    for (py::ssize_t a : g.dim) {
        const double side = static_cast<double>(a) * cell;
        diagonal += side * side;
    }
    return {occ, g, cell, origin, std::sqrt(diagonal)};
}

// The depth of every tip of one pose, mm; the tips are left at their work-frame positions.
std::vector<double> march_pose(const Ns &ns, const Model &model, Pose &pose, const Vec3 &piv) {
    const Mat3 r = rotation(pose.tilt, pose.platter);
    const Vec3 ax = vec3(ns("_trunnion").attr("tool_axis_in_part_frame")(pose.tilt, pose.platter),
                         "the tool axis");
    Tips &t = pose.tips;
    const size_t n = t.size();
    const Vec3 &o = model.origin;
    double far = 0.0;  // the largest distance from the origin to a tip
    bool finite = std::isfinite(ax[0] + ax[1] + ax[2]);
    for (size_t i = 0; i < n; ++i) {
        const Vec3 q = pose_undo(r, {t.x[i], t.y[i], t.z[i]}, piv);
        t.x[i] = q[0];
        t.y[i] = q[1];
        t.z[i] = q[2];
        const double a = q[0] - o[0], b = q[1] - o[1], c = q[2] - o[2];
        const double dist = std::sqrt(a * a + b * b + c * c);
        finite = finite && std::isfinite(dist);
        far = std::max(far, dist);
    }
    if (!finite) {
        refuse(pct("cannot measure the finish stock of the pose (tilt %r, platter %r): its tips, "
                   "undone into the work frame, its tool axis or the stock model's origin are "
                   "not finite",
                   py::make_tuple(pose.tilt, pose.platter)));
    }
    const double steps_f = std::ceil((model.diagonal + far) / model.cell);
    if (!(steps_f < 4.0e18)) {
        refuse(pct("cannot measure the finish stock of the pose (tilt %r, platter %r): its tips "
                   "lie up to %r mm from the stock model's origin, too far to march in steps of "
                   "%r mm",
                   py::make_tuple(pose.tilt, pose.platter, far, model.cell)));
    }
    const long long steps = static_cast<long long>(steps_f);
    step_windows(t, ax, o, model.cell, model.grid, steps);
    std::vector<double> d(n, 0.0);
    with_voxel_test(model.occ, [&](auto solid) {
        march(model.grid, solid, t, ax, o, model.cell, steps, d.data(),
              [&] { ns("check_cancel")(); });
    });
    return d;
}

// A pose's worst candidates: its five deepest tips, as the last five of an ascending sort (ties
// by input order), visited in ascending order, each kept when deeper than over_at.
void add_worst(const std::vector<double> &d, const Pose &pose, double over_at,
               std::vector<Worst> &worst) {
    std::vector<size_t> order(d.size());
    std::iota(order.begin(), order.end(), size_t(0));
    const size_t top = std::min<size_t>(5, d.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                      [&](size_t a, size_t b) { return d[a] > d[b] || (d[a] == d[b] && a > b); });
    const Tips &t = pose.tips;
    for (size_t j = top; j-- > 0;) {
        const size_t i = order[j];
        if (d[i] > over_at) {
            worst.push_back({{t.x[i], t.y[i], t.z[i]}, pose.tilt, pose.platter, d[i]});
        }
    }
}

py::list worst_rows(std::vector<Worst> worst) {
    std::stable_sort(worst.begin(), worst.end(),
                     [](const Worst &a, const Worst &b) { return a.depth > b.depth; });
    py::list rows;
    for (size_t j = 0; j < std::min<size_t>(5, worst.size()); ++j) {
        const Worst &w = worst[j];
        py::dict row;
        row["tip_in_part_mm"] = py_list(py::make_tuple(w.tip[0], w.tip[1], w.tip[2]));
        row["tilt_deg"] = w.tilt;
        row["platter_deg"] = w.platter;
        row["stock_above_mm"] = w.depth;
        rows.append(row);
    }
    return rows;
}

}  // namespace

void def_finish_stock_check(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_finish_stock_check",
                     {arg("segments"), arg("carrier"), arg("pivot"), arg("expected")},
                     nullptr,
                     "Finish-stock figures from the carried stock model: per cutting move the "
                     "material above its tip along its pose's tool axis, mm, against the expected "
                     "allowance (mm); {} when no cutting move carries a pose."},
           [](const Ns &ns, const Args &a) -> py::object {
            py::handle segments = a[0], carrier = a[1], pivot = a[2], expected = a[3];
            std::vector<Pose> poses = group_by_pose(ns, segments);
            py::dict out;
            if (poses.empty()) return std::move(out);
            refuse_nonfinite_items("pivot", pivot);
            refuse_nonfinite("expected", expected);
            const Vec3 piv = vec3(pivot, "pivot");
            const Model model = read_model(ns, carrier);
            const double want = to_float(expected);
            const double over_at = want + model.cell;

            std::vector<std::vector<double>> depths;
            std::vector<Worst> worst;
            size_t total = 0;
            for (Pose &pose : poses) {
                depths.push_back(march_pose(ns, model, pose, piv));
                add_worst(depths.back(), pose, over_at, worst);
                total += depths.back().size();
            }
            py::array_t<double> all(static_cast<py::ssize_t>(total));
            double *p = all.mutable_data();
            py::ssize_t over = 0;
            for (const auto &d : depths) {
                for (double v : d) {
                    *p++ = v;
                    over += v > over_at;
                }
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
            out["finish_stock_worst_samples"] = worst_rows(std::move(worst));
            out["finish_stock_grid_mm"] = model.cell;
            out["finish_stock_basis"] = kBasis;
            return std::move(out);
        });
}

}  // namespace vt
