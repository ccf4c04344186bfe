#pragma once
// The error of a command line that asks for nothing this program does.
#include <stdexcept>

namespace app {

// Its message says why, for standard error after "scopetest: ".
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace app
