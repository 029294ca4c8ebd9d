#include "common/failures.h"

namespace quorvane {

PlatformFailure PlatformFailure::fileSystem(std::string_view action,
                                            const std::filesystem::path& path,
                                            std::error_code error) {
    std::string text = "Cannot ";
    text.append(action).append(" \"").append(path.string()).append("\": ").append(error.message());
    return PlatformFailure(text);
}

PlatformFailure PlatformFailure::fromErrno(std::string_view action,
                                           const std::filesystem::path& path, int error) {
    return fileSystem(action, path, std::error_code(error, std::generic_category()));
}

InvalidArgument::InvalidArgument(std::string_view name, std::string_view message,
                                 std::string_view value)
    : PlatformFailure("Invalid argument (" + std::string(name) + "): " + std::string(message) +
                      ": \"" + std::string(value) + "\"") {}

std::string failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FormatFailure& format) {
        return format.message();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unknown failure";
    }
}

}  // namespace quorvane
