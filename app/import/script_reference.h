#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// A script that an HTML document loads from the keepsake itself.
struct LocalScript {
    // Where it must be: vetted by safeRelativePath, "/"-separated, relative to the content
    // directory, percent-escapes decoded (the file name as stored).
    std::string path;
    // The reference's own path as parsed, for the user: without query and fragment, not
    // resolved, in URI form (a space is "%20").
    std::string referencePath;
};

// Reads `reference`, the src of a script tag in the document at `documentPath` (relative to
// the content directory, "/"-separated), as a URI reference in which characters a URI may not
// hold are escaped rather than refused; each byte is one character. Returns nullopt for the
// data and blob schemes, which load nothing. Throws the FormatFailure for a script from
// elsewhere (another scheme, or an authority), for a path that safeRelativePath refuses, and
// for a reference that cannot be read as a URI reference.
std::optional<LocalScript> localScript(std::string_view documentPath, std::string_view reference);

}  // namespace quorvane
