/*
 * Turns the city's ways into an undirected adjacency list and runs Dijkstra over it, with
 * free-flow travel time as the cost. Node numbers are indices into city.nodes, kept in m_nodes.
 * Each edge carries the length, class and tunnel flag of the way it came from. roadSpeedKmh turns
 * a class into the speed behind both the search cost and the drive simulation's caps.
 */
#include "road_graph.h"

#include <algorithm>
#include <limits>
#include <queue>

namespace demo {

double roadSpeedKmh(int type)
{
    switch (type) {
    case road::kMotorway:
        return 85;
    case road::kPrincipal:
        return 62;
    case road::kArterial:
        return 58;
    case road::kCollector:
        return 50;
    case road::kStreet:
        return 38;
    default:
        // Any class not listed, including unknown values, gets 20 km/h.
        return 20;
    }
}

RoadGraph::RoadGraph(const City &city)
    : m_nodes(city.nodes)
    , m_adj(city.nodes.size())
{
    // Each pair of consecutive way nodes adds an edge in both directions, so ways that share a
    // node are joined there. Two ways over the same pair of nodes leave parallel edges.
    for (const Way &w : city.ways)
        for (std::size_t k = 1; k < w.nodes.size(); ++k) {
            const int a = w.nodes[k - 1];
            const int b = w.nodes[k];
            const double len = distance(pos(a), pos(b));
            m_adj[static_cast<std::size_t>(a)].push_back({b, len, w.type, w.tunnel});
            m_adj[static_cast<std::size_t>(b)].push_back({a, len, w.type, w.tunnel});
        }
}

const Edge *RoadGraph::edgeBetween(int a, int b) const
{
    const Edge *best = nullptr;
    // Among parallel edges the one with the lowest type value wins; returns nullptr when a and b
    // are not adjacent.
    for (const Edge &e : m_adj[static_cast<std::size_t>(a)])
        if (e.to == b && (!best || e.type < best->type))
            best = &e;
    return best;
}

std::vector<int> RoadGraph::fastestPath(int from, int to) const
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> cost(m_nodes.size(), inf);
    std::vector<int> prev(m_nodes.size(), -1);
    using Item = std::pair<double, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
    cost[static_cast<std::size_t>(from)] = 0;
    open.push({0, from});
    while (!open.empty()) {
        const auto [c, n] = open.top();
        open.pop();
        // A node can sit in the queue several times. Only the entry matching its current best cost
        // is expanded; older, costlier copies are skipped.
        if (c > cost[static_cast<std::size_t>(n)])
            continue;
        if (n == to)
            break;
        for (const Edge &e : m_adj[static_cast<std::size_t>(n)]) {
            // A small per-edge penalty stands for junctions and lights.
            const double nc = c + e.length / (roadSpeedKmh(e.type) / 3.6) + 2.0;
            if (nc < cost[static_cast<std::size_t>(e.to)]) {
                cost[static_cast<std::size_t>(e.to)] = nc;
                prev[static_cast<std::size_t>(e.to)] = n;
                open.push({nc, e.to});
            }
        }
    }
    // When from == to, prev[to] stays -1, yet the loop below still returns the single node [from].
    if (from != to && prev[static_cast<std::size_t>(to)] < 0)
        return {};
    std::vector<int> path;
    for (int n = to; n != -1; n = prev[static_cast<std::size_t>(n)]) {
        path.push_back(n);
        if (n == from)
            break;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace demo
