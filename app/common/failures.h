#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane {

// A refusal whose message is meant for the user as it stands, and nothing else.
// Raised for every refusal of an import and for an unsafe path.
class FormatFailure : public std::runtime_error {
public:
    explicit FormatFailure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A failure of the platform (file system, ZIP reader, sockets, malformed stored data).
// It is shown by its full text form, what().
class PlatformFailure : public std::runtime_error {
public:
    explicit PlatformFailure(const std::string& text) : std::runtime_error(text) {}

    // "Cannot <action> "<path>": <reason>", the form every file operation uses.
    static PlatformFailure fileSystem(std::string_view action, const std::filesystem::path& path,
                                      std::error_code error);
    static PlatformFailure fromErrno(std::string_view action, const std::filesystem::path& path,
                                     int error);
};

// A call given a value it cannot take; its text names the argument and the value.
class InvalidArgument : public PlatformFailure {
public:
    InvalidArgument(std::string_view name, std::string_view message, std::string_view value);
};

// The text a failure shows: a format failure's message, any other failure's text form.
std::string failureText(std::exception_ptr failure);

}  // namespace quorvane
