#pragma once

#include <stdexcept>
#include <string>

namespace kNet
{
/// Thrown by every reader that would read past the end of a body and by
/// writers given a value their format cannot hold.
class NetException : public std::runtime_error
{
public:
    explicit NetException(const std::string& what) : std::runtime_error(what) {}
};
}
