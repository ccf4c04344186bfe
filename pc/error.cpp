#include "pc/error.h"

#include <cstring>

namespace pc {

SystemError::SystemError(const std::string& call, const std::string& what, int error_number)
    : std::runtime_error((what.empty() ? call : call + " " + what) + ": " + std::strerror(error_number)),
      m_error_number(error_number)
{}

SystemError::SystemError(const std::string& message, int error_number)
    : std::runtime_error(message), m_error_number(error_number)
{}

} // namespace pc
