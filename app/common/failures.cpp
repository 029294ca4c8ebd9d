#include "common/failures.h"

#include <glib.h>

namespace quorvane {

PlatformFailure PlatformFailure::fileSystem(std::string_view action,
                                            const std::filesystem::path& path,
                                            std::error_code error) {
    // A path is bytes; the text is shown and read aloud, so it holds the path's display form.
    char* shown = g_filename_display_name(path.c_str());
    std::string text = "Cannot ";
    text.append(action).append(" \"").append(shown).append("\": ").append(error.message());
    g_free(shown);
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return PlatformFailure(text);
    }
    return PlatformFailure(text, {"system", {std::string(action), path.native(),
                                             std::to_string(error.value())}});
}

PlatformFailure PlatformFailure::fromErrno(std::string_view action,
                                           const std::filesystem::path& path, int error) {
    return fileSystem(action, path, std::error_code(error, std::generic_category()));
}

InvalidArgument::InvalidArgument(std::string_view name, std::string_view message,
                                 std::string_view value)
    : PlatformFailure("Invalid argument (" + std::string(name) + "): " + std::string(message) +
                          ": \"" + std::string(value) + "\"",
                      {"invalid-argument",
                       {std::string(name), std::string(message), std::string(value)}}) {}

std::string validText(std::string_view text) {
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

std::string failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FormatFailure& format) {
        return validText(format.message());
    } catch (const std::exception& other) {
        return validText(other.what());
    } catch (...) {
        return "Unknown failure";
    }
}

}  // namespace quorvane
