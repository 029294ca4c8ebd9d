/*
 * Builds the texts and codes that failures carry, and makes foreign bytes fit to show. The file
 * system factories and InvalidArgument write a sentence for people and attach a code with the raw
 * parameters, while the constructors that take only a code derive their text from it. Names and
 * paths are first made valid UTF-8 and then shortened, because shortening counts characters.
 * failureText goes the other way, from a caught exception to text.
 */
#include "common/failures.h"

#include <glib.h>

namespace quorvane {

namespace {

// A code with its parameters as a log shows it: missing-companion "js/player.js".
std::string codeForm(const FailureCode& code) {
    std::string text = code.code;
    for (const std::string& parameter : code.parameters) text += " \"" + parameter + "\"";
    return text;
}

}  // namespace

// The runtime_error base is initialised first, so codeForm reads the code before it is moved into
// CodedFailure.
FormatFailure::FormatFailure(FailureCode code)
    : std::runtime_error(codeForm(code)), CodedFailure(std::move(code)) {}

PlatformFailure::PlatformFailure(FailureCode code)
    : std::runtime_error(codeForm(code)), CodedFailure(std::move(code)) {}

PlatformFailure PlatformFailure::fileSystem(std::string_view action,
                                            const std::filesystem::path& path,
                                            std::error_code error) {
    std::string text = "Cannot ";
    text.append(action).append(" \"").append(shownPath(path)).append("\": ");
    text.append(error.message());
    // Only in these two categories is the value a system error number; with any other, the failure
    // carries its text and no code.
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return PlatformFailure(text);
    }
    // The code keeps the whole path in its own bytes, though the text shows it shortened.
    return PlatformFailure(text, {"system", {std::string(action), path.native(),
                                             std::to_string(error.value())}});
}

std::string shortenedInTheMiddle(std::string_view text, std::size_t limit) {
    const char* start = text.data();
    const char* end = start + text.size();
    const auto length = static_cast<std::size_t>(g_utf8_strlen(start, end - start));
    if (length <= limit) return std::string(text);
    // Both ends are kept: where a path starts, and the file's name at its end.
    const std::size_t kept = limit - 1;
    // One character of the limit goes to the ellipsis, hence a limit of 0 would wrap around. With
    // limit 6, "abcdefghij" keeps 5: a head of 2 and a tail of 3 from offset 7, giving "ab…hij".
    const std::size_t head = kept / 2;
    const char* headEnd = g_utf8_offset_to_pointer(start, static_cast<glong>(head));
    const char* tailStart =
        g_utf8_offset_to_pointer(start, static_cast<glong>(length - (kept - head)));
    return std::string(start, headEnd) + "\u2026" + std::string(tailStart, end);
}

std::string shownPath(const std::filesystem::path& path) {
    // A path is bytes; the text is shown and read aloud, so it holds the path's display form.
    char* shown = g_filename_display_name(path.c_str());
    std::string text = shortenedInTheMiddle(shown, shownPathLimit);
    g_free(shown);
    return text;
}

PlatformFailure PlatformFailure::fromErrno(std::string_view action,
                                           const std::filesystem::path& path, int error) {
    // The generic category passes the test in fileSystem, so the result is coded "system".
    return fileSystem(action, path, std::error_code(error, std::generic_category()));
}

InvalidArgument::InvalidArgument(std::string_view name, std::string_view message,
                                 std::string_view value)
    : PlatformFailure("Invalid argument (" + std::string(name) + "): " + std::string(message) +
                          ": \"" + std::string(value) + "\"",
                      {"invalid-argument",
                       {std::string(name), std::string(message), std::string(value)}}) {}

std::string validText(std::string_view text) {
    if (text.empty()) return {};  // GLib takes no null pointer, which an empty view may hold
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    // NUL bytes were replaced too, so reading up to the terminator loses nothing.
    std::string result(valid);
    g_free(valid);
    return result;
}

std::string shownName(std::string_view name) {
    return shortenedInTheMiddle(validText(name), shownPathLimit);
}

// Rethrowing lets the catch clauses pick by type. `failure` must hold an exception, as rethrowing
// a null pointer is undefined.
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
