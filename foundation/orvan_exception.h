#pragma once

#include <exception>
#include <string>

namespace orvan {

// Base of the foundation's own exceptions. They carry fixed English texts that
// callers and logs rely on; they never cross a component's public boundary
// where the design says a boolean or an empty result is returned instead.
class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &message() const noexcept { return m_message; }

private:
    std::string m_message;
};

} // namespace orvan
