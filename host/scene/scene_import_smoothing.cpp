/*
 * Gives each face of a mesh one of 32 smoothing groups by growing smooth regions and colouring
 * them. Vertices are merged by position into places, and face corners are listed per place. Faces
 * are then united into regions, by matching normals at a place or by the angle across an edge. The
 * regions get dense numbers, their contacts are counted per place, and a greedy colouring picks
 * the groups. Later steps index their arrays with the ids made earlier, so the order of the calls
 * matters.
 */
#include "host/scene/scene_import_smoothing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace {
constexpr int kGroups = 32;
// A place where more regions than this meet (the pole of a faceted fan) adds no boundaries:
// its pairs would grow with the square of the count, and 32 groups cannot part them anyway.
constexpr std::size_t kCrowdedPlace = 64;
// Normals this close (about a quarter of a degree) are the same normal written twice.
constexpr float kSameNormal = 0.99999f;

// Disjoint sets of face indices, in which a root is its own parent.
class Regions {
public:
    explicit Regions(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
    std::uint32_t Find(std::uint32_t x) {
        while (parent_[x] != x) {
            // Pointing x at its grandparent on the way up shortens the chain for later lookups
            // without a second pass.
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void Join(std::uint32_t a, std::uint32_t b) {
        a = Find(a);
        b = Find(b);
        // The smaller root wins, so a parent is never larger than its child and the root of a
        // region is its lowest face index.
        if (a != b)
            parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<std::uint32_t> parent_;
};

// Positions match by their exact bits, with no tolerance: two vertices a rounding error apart are
// two places.
struct PlaceKey {
    std::array<std::uint32_t, 3> bits;
    bool operator==(const PlaceKey&) const = default;
};
struct PlaceHash {
    std::size_t operator()(const PlaceKey& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t b : k.bits)
            h = (h ^ b) * 1099511628211ull;
        return std::size_t(h);
    }
};

// One id per distinct position, so that vertices split for a seam count as one.
std::vector<std::uint32_t> PlaceOfVertex(const Mesh& mesh) {
    std::unordered_map<PlaceKey, std::uint32_t, PlaceHash> ids;
    ids.reserve(mesh.verts.size());
    std::vector<std::uint32_t> place(mesh.verts.size());
    for (std::size_t v = 0; v < mesh.verts.size(); ++v) {
        const Point3& p = mesh.verts[v];
        // Adding zero turns -0 into +0: the same place either way.
        PlaceKey key{{std::bit_cast<std::uint32_t>(p.x + 0.0f),
                      std::bit_cast<std::uint32_t>(p.y + 0.0f),
                      std::bit_cast<std::uint32_t>(p.z + 0.0f)}};
        // The size is read before the insertion, so new places are numbered 0, 1, 2 and so on
        // without gaps; for a position already seen, emplace keeps the old id.
        place[v] = ids.emplace(key, std::uint32_t(ids.size())).first->second;
    }
    return place;
}

// The corners of place p run from start[p] up to but not including start[p + 1], so start holds
// one entry more than there are places. A corner value of 7 means face 2, corner 1.
struct Corners {
    std::vector<std::uint32_t> start;  // per place, into `corner`
    std::vector<std::uint32_t> corner; // face * 3 + corner
};

// A counting sort. Counts go one slot up so that the running sum turns them into offsets: places
// with 2, 0 and 3 corners give a start of 0, 2, 2, 5.
Corners CornersByPlace(const Mesh& mesh, const std::vector<std::uint32_t>& place,
                       std::size_t places) {
    Corners out;
    out.start.assign(places + 1, 0);
    // Gives -1 for a vertex index beyond the list. The counting and the filling pass must skip the
    // same corners, or the offsets would no longer fit.
    auto placeOf = [&](std::size_t f, int c) -> std::int64_t {
        DWORD v = mesh.faces[f].v[c];
        return v < place.size() ? std::int64_t(place[v]) : -1;
    };
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int c = 0; c < 3; ++c)
            if (std::int64_t p = placeOf(f, c); p >= 0)
                ++out.start[std::size_t(p) + 1];
    for (std::size_t p = 0; p < places; ++p)
        out.start[p + 1] += out.start[p];
    out.corner.resize(out.start[places]);
    // A write cursor per place, copied so that start itself stays intact.
    std::vector<std::uint32_t> fill(out.start.begin(), out.start.end() - 1);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int c = 0; c < 3; ++c)
            if (std::int64_t p = placeOf(f, c); p >= 0)
                out.corner[fill[std::size_t(p)]++] = std::uint32_t(f * 3 + std::size_t(c));
    return out;
}

// Faces meeting at a place with the same normal there belong together.
void JoinBySpecifiedNormals(const MeshNormalSpec& normals, const Corners& corners,
                            Regions& regions) {
    std::vector<std::pair<Point3, std::uint32_t>> seen; // distinct normals at one place
    for (std::size_t p = 0; p + 1 < corners.start.size(); ++p) {
        seen.clear();
        for (std::uint32_t i = corners.start[p]; i < corners.start[p + 1]; ++i) {
            std::uint32_t face = corners.corner[i] / 3;
            int c = int(corners.corner[i] % 3);
            if (int(face) >= normals.GetNumFaces())
                continue;
            Point3 n = normals.GetNormal(int(face), c).Normalize();
            if (n.LengthSquared() == 0)
                continue;
            // Compares with the first normal of each kind found here, so small differences do not
            // add up from corner to corner within a place.
            auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& s) {
                return DotProd(s.first, n) >= kSameNormal;
            });
            if (same != seen.end())
                regions.Join(same->second, face);
            else
                seen.push_back({n, face});
        }
    }
}

// Faces across an edge whose normals part by no more than the threshold belong together.
void JoinByAngle(const Mesh& mesh, const std::vector<std::uint32_t>& place, float angleDegrees,
                 Regions& regions) {
    // The small slack keeps faces exactly at the limit together despite rounding; at 0 degrees,
    // coplanar faces may give a product just below 1.
    const float cosLimit = std::cos(angleDegrees * 3.14159265358979f / 180.0f) - 1e-6f;
    std::vector<Point3> normal(mesh.faces.size());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> edges; // (place pair, face)
    edges.reserve(mesh.faces.size() * 3);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const DWORD* v = mesh.faces[f].v;
        // A face with a bad index adds no edges and so stays a region of its own.
        if (v[0] >= place.size() || v[1] >= place.size() || v[2] >= place.size())
            continue;
        const Point3 &a = mesh.verts[v[0]], &b = mesh.verts[v[1]], &c = mesh.verts[v[2]];
        normal[f] = ((b - a) ^ (c - a)).Normalize();
        for (int e = 0; e < 3; ++e) {
            std::uint64_t p = place[v[e]], q = place[v[(e + 1) % 3]];
            // The smaller place goes first, so an edge between places 7 and 3 gets the same key
            // from both of its faces whichever way they wind. An edge collapsed to one place is
            // dropped.
            if (p != q)
                edges.push_back({std::min(p, q) << 32 | std::max(p, q), std::uint32_t(f)});
        }
    }
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t end = i;
        while (end < edges.size() && edges[end].first == edges[i].first)
            ++end;
        // Every pair in the run is tested, since more than two faces may share an edge.
        for (std::size_t a = i; a < end; ++a)
            for (std::size_t b = a + 1; b < end; ++b) {
                const Point3 &na = normal[edges[a].second], &nb = normal[edges[b].second];
                // A face without area has no direction to part it from its neighbours.
                bool degenerate = na.LengthSquared() == 0 || nb.LengthSquared() == 0;
                // Joining is transitive: in a strip of three faces each bent 20 degrees from the
                // last, the outer two part by 40 yet share a region under a limit of 30.
                if (degenerate || DotProd(na, nb) >= cosLimit)
                    regions.Join(edges[a].second, edges[b].second);
            }
        i = end;
    }
}

struct Neighbour {
    std::uint32_t region;
    std::uint32_t places; // how many places the two regions share (2 or more: an edge)
};

// For every region, the regions it touches and at how many places.
std::vector<std::vector<Neighbour>> TouchingRegions(const Corners& corners,
                                                    const std::vector<std::uint32_t>& regionOf,
                                                    std::size_t regionCount) {
    // Holds one entry per pair and shared place, so after sorting the length of a run is the
    // number of places that pair shares.
    std::vector<std::uint64_t> pairs;
    std::vector<std::uint32_t> here;
    for (std::size_t p = 0; p + 1 < corners.start.size(); ++p) {
        here.clear();
        for (std::uint32_t i = corners.start[p]; i < corners.start[p + 1]; ++i)
            here.push_back(regionOf[corners.corner[i] / 3]);
        // Sorted and without repeats, a region counts once per place however many of its faces
        // meet there, and the lower number always comes first in a pair.
        std::sort(here.begin(), here.end());
        here.erase(std::unique(here.begin(), here.end()), here.end());
        if (here.size() > kCrowdedPlace)
            continue;
        for (std::size_t a = 0; a < here.size(); ++a)
            for (std::size_t b = a + 1; b < here.size(); ++b)
                pairs.push_back(std::uint64_t(here[a]) << 32 | here[b]);
    }
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::vector<Neighbour>> out(regionCount);
    for (std::size_t i = 0; i < pairs.size();) {
        std::size_t end = i;
        while (end < pairs.size() && pairs[end] == pairs[i])
            ++end;
        auto a = std::uint32_t(pairs[i] >> 32), b = std::uint32_t(pairs[i]);
        auto shared = std::uint32_t(end - i);
        out[a].push_back({b, shared});
        out[b].push_back({a, shared});
        i = end;
    }
    return out;
}

// Greedy colouring with 32 colours, regions with the most neighbours first; where every
// colour is taken around a region, the one shared over the fewest places.
std::vector<int> ColourRegions(const std::vector<std::vector<Neighbour>>& touching,
                               int& sharedBoundaries) {
    std::vector<std::uint32_t> order(touching.size());
    std::iota(order.begin(), order.end(), 0u);
    // The stable sort leaves regions with equally many neighbours in index order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return touching[a].size() > touching[b].size();
    });
    std::vector<int> colour(touching.size(), -1);
    for (std::uint32_t r : order) {
        // Per group, the number of places shared with neighbours already holding it; neighbours
        // not yet coloured are left out.
        std::array<std::uint64_t, kGroups> taken{};
        for (const Neighbour& n : touching[r])
            if (colour[n.region] >= 0)
                taken[std::size_t(colour[n.region])] += n.places;
        // The first minimum is the lowest free group if there is one: with neighbours in groups 0
        // and 2, the region takes 1.
        int best = int(std::min_element(taken.begin(), taken.end()) - taken.begin());
        colour[r] = best;
        if (taken[std::size_t(best)] == 0)
            continue;
        // Only neighbours coloured earlier can match, so each clashing pair is counted once, when
        // its second region is coloured.
        for (const Neighbour& n : touching[r])
            sharedBoundaries += colour[n.region] == best;
    }
    return colour;
}
} // namespace

SmoothingSummary AssignSmoothingGroups(Mesh& mesh, float angleDegrees) {
    SmoothingSummary summary;
    const MeshNormalSpec* normals = mesh.GetSpecifiedNormals();
    summary.fromNormals = normals != nullptr;
    if (mesh.faces.empty())
        return summary;
    std::vector<std::uint32_t> place = PlaceOfVertex(mesh);
    // Place ids have no gaps, so the highest plus one is their count.
    std::size_t places = place.empty() ? 0 : *std::max_element(place.begin(), place.end()) + 1;
    Corners corners = CornersByPlace(mesh, place, places);
    Regions regions(mesh.faces.size());
    if (normals)
        JoinBySpecifiedNormals(*normals, corners, regions);
    else
        JoinByAngle(mesh, place, angleDegrees, regions);

    std::vector<std::uint32_t> regionOf(mesh.faces.size());
    std::vector<std::uint32_t> compact(mesh.faces.size(), UINT32_MAX);
    std::uint32_t count = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        std::uint32_t root = regions.Find(std::uint32_t(f));
        // Roots are scattered face indices; they are renumbered in order of first appearance, so
        // faces with roots 0, 0, 2, 0, 4 get regions 0, 0, 1, 0, 2.
        if (compact[root] == UINT32_MAX)
            compact[root] = count++;
        regionOf[f] = compact[root];
    }
    summary.regions = int(count);
    std::vector<int> colour =
        ColourRegions(TouchingRegions(corners, regionOf, count), summary.sharedBoundaries);
    DWORD used = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        // Colours run from 0 to 31, so the shift stays within the 32 bits and sets exactly one.
        DWORD bit = DWORD(1) << colour[regionOf[f]];
        mesh.faces[f].setSmGroup(bit);
        used |= bit;
    }
    summary.groupsUsed = std::popcount(std::uint32_t(used));
    return summary;
}
