#pragma once

#include <string>
#include <vector>

namespace quorvane {

// A component the Reader includes, the licence it is used under, and the libraries of it that
// the program links, by file name up to ".so" ("libgtk-4" for libgtk-4.so.1). Header-only and
// indirect components link none.
struct IncludedComponent {
    std::string name;
    std::string license;
    std::vector<std::string> libraries;
};

// Every component the Reader includes, in the order the licences page lists them.
const std::vector<IncludedComponent>& includedComponents();

}  // namespace quorvane
