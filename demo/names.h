#pragma once
// Russian street and place names for the demo city.
#include <string>

namespace demo {

// Name of the n-th street of a kind; never repeats for distinct n.
std::string streetName(int n);
std::string laneName(int n);
std::string mainRoadName(int n);
std::string shopName(int type, int n);
std::string cafeName(int n);

} // namespace demo
