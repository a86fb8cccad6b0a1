#pragma once

#include <stdexcept>
#include <string>

namespace tolvane {

// A JSON value had the wrong type, or a required key was absent.
class TypeError : public std::runtime_error {
public:
    explicit TypeError(const std::string& what)
        : std::runtime_error(what) {}
};

} // namespace tolvane
