// Finish-stock check: how much material of the carried stock model stands above each cutting move.
//   _finish_stock_check(segments, carrier, pivot, expected) -> dict of the ten "finish_stock_*"
//   keys, or {} when no cutting move has a b_deg. `carrier` gives occ (3-D grid, material where
//   > 0, read in place whatever its dtype and strides), cell (voxel edge, mm) and origin (work
//   position of voxel (0, 0, 0)); pivot is the work pivot (3,), expected the planned allowance, mm.
// Cutting moves are grouped by pose (float(b_deg), float(c_deg or 0.0)). Per pose every tip is
// undone into the work frame and marched along the pose's tool axis, K = ceil(reach / cell)
// steps of one cell (finish_stock_march.hpp); a tip's depth is the largest k * cell at which it
// lands in material (0.0 when it never does). check_cancel() is polled K times per pose.
#include "finish_stock_march.hpp"
#include "moves.hpp"

#include "../bindings.hpp"
#include "../host/cancel.hpp"
#include "../host/trunnion.hpp"
#include "../host/types.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace vt {
namespace {

const char *const kBasis =
    "sampled axial columns through approximate occupancy; not swept engagement";

// One pose's tips, by coordinate: as cut, then undone into the work frame.
struct Tips {
    std::vector<double> x, y, z;
    size_t size() const { return x.size(); }
};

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
    py::object feed = host::feed(ns);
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
    VoxelGrid grid;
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
    const VoxelGrid g = voxel_grid(occ);
    double diagonal = 0.0;
    for (std::int64_t a : g.dim) {
        const double side = static_cast<double>(a) * cell;
        diagonal += side * side;
    }
    return {occ, g, cell, origin, std::sqrt(diagonal)};
}

// The depth of every tip of one pose, mm; the tips are left at their work-frame positions.
std::vector<double> march_pose(const Ns &ns, const Model &model, Pose &pose, const Vec3 &piv) {
    const Mat3 r = rotation(pose.tilt, pose.platter);
    const Vec3 ax = host::tool_axis(ns, py::float_(pose.tilt), py::float_(pose.platter));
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
    std::vector<double> d(n, 0.0);
    require_voxel_test(model.occ, model.grid);
    const MarchTips tips{t.x.data(), t.y.data(), t.z.data(), n};
    if (n < 4096) {
        march_depths(model.grid, tips, ax, o, model.cell, steps, d.data(),
                     [&] { host::check_cancel(ns); });
    } else {  // the lookups run without the GIL, each poll takes it back
        py::gil_scoped_release nogil;
        march_depths(model.grid, tips, ax, o, model.cell, steps, d.data(), [&] {
            py::gil_scoped_acquire gil;
            host::check_cancel(ns);
        });
    }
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
