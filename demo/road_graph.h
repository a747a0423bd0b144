#pragma once
// The drivable network of the city and fastest-path search over it.
#include "city.h"

#include <vector>

namespace demo {

struct Edge {
    int to = 0;
    double length = 0; // metres
    int type = 0; // road class of the way
    bool tunnel = false;
};

// Free-flow speed of a road class, km/h.
double roadSpeedKmh(int type);

class RoadGraph {
public:
    explicit RoadGraph(const City &city);

    const std::vector<Edge> &edges(int node) const { return m_adj[static_cast<std::size_t>(node)]; }
    Vec2 pos(int node) const { return m_nodes[static_cast<std::size_t>(node)]; }
    int degree(int node) const { return static_cast<int>(m_adj[static_cast<std::size_t>(node)].size()); }

    // Fastest path by free-flow time; the node sequence from `from` to `to`,
    // or empty when `to` cannot be reached. Ties resolve by node index, so the
    // result is the same on every run.
    std::vector<int> fastestPath(int from, int to) const;
    const Edge *edgeBetween(int a, int b) const;

private:
    std::vector<Vec2> m_nodes;
    std::vector<std::vector<Edge>> m_adj;
};

} // namespace demo
