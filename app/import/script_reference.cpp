#include "import/script_reference.h"

#include <glib.h>

#include <cstring>
#include <memory>

#include "common/encoding.h"
#include "common/failures.h"
#include "common/refusals.h"
#include "files/safe_relative_path.h"

namespace quorvane {
namespace {

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPointer = std::unique_ptr<GUri, UriUnref>;

// What a URI reference may hold stays as written, escapes included; anything else (a space,
// a byte above 0x7F, a "%" that starts no escape, "[" and "]" outside a host) is escaped, as a
// browser does before it requests the script.
std::string escapedReference(std::string_view reference) {
    constexpr const char* allowed = G_URI_RESERVED_CHARS_ALLOWED_IN_PATH "?#";
    std::string result;
    for (;;) {
        // The next "%" that starts an escape: what comes before it is encoded, the escape kept.
        std::size_t escape = reference.find('%');
        while (escape != std::string_view::npos &&
               !(escape + 2 < reference.size() && g_ascii_isxdigit(reference[escape + 1]) &&
                 g_ascii_isxdigit(reference[escape + 2]))) {
            escape = reference.find('%', escape + 1);
        }
        result += percentEncoded(reference.substr(0, escape), allowed);
        if (escape == std::string_view::npos) return result;
        result += reference.substr(escape, 3);
        reference.remove_prefix(escape + 3);
    }
}

// The reference as a browser reads it before it looks for a scheme or a host: without the
// spaces and control characters around it, without tabs and line breaks, and with "\" as "/".
std::string asBrowsersReadIt(std::string_view reference) {
    auto isSpaceOrControl = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!reference.empty() && isSpaceOrControl(reference.front())) reference.remove_prefix(1);
    while (!reference.empty() && isSpaceOrControl(reference.back())) reference.remove_suffix(1);
    std::string read;
    for (char c : reference) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        read.push_back(c == '\\' ? '/' : c);
    }
    return read;
}

bool isLoadingNothing(const char* scheme) {
    return std::strcmp(scheme, "data") == 0 || std::strcmp(scheme, "blob") == 0;
}

[[noreturn]] void failUnreadable() { throw refusal(ImportRefusal::UnreadableScript); }

}  // namespace

std::optional<LocalScript> localScript(std::string_view documentPath, std::string_view reference) {
    // Escaping leaves a scheme, its ":" and a leading "//" as they are, so the escaped form
    // answers for the reference, and it holds no NUL for GLib to stop at.
    const std::string escaped = escapedReference(reference);
    if (const char* scheme = g_uri_peek_scheme(escaped.c_str())) {
        if (isLoadingNothing(scheme)) return std::nullopt;
        throw refusal(ImportRefusal::ExternalScript);
    }
    if (escaped.starts_with("//")) {
        throw refusal(ImportRefusal::ExternalScript);
    }
    // What a browser would fetch from elsewhere, however the reference is spelt, is external.
    const std::string browsers = escapedReference(asBrowsersReadIt(reference));
    const char* browsersScheme = g_uri_peek_scheme(browsers.c_str());
    if ((browsersScheme && !isLoadingNothing(browsersScheme)) || browsers.starts_with("//")) {
        throw refusal(ImportRefusal::ExternalScript);
    }

    // The base has a scheme only because GUri resolves against absolute URIs; neither the
    // scheme nor the missing authority changes the path of a reference that has neither.
    GError* error = nullptr;
    // Every byte of the stored path but separators and those a segment may hold as they are is
    // escaped, "%" included, so that decoding gives the stored bytes back.
    const std::string escapedPath =
        percentEncoded(documentPath, G_URI_RESERVED_CHARS_ALLOWED_IN_PATH);
    UriPointer base(g_uri_parse(("keepsake:/" + escapedPath).c_str(), G_URI_FLAGS_ENCODED, &error));
    if (!base) {
        std::string reason = error->message;
        g_error_free(error);
        throw PlatformFailure("Cannot read the document path \"" + std::string(documentPath) +
                              "\": " + reason);
    }
    // After escaping, GUri finds nothing to refuse; should it, the reference is unreadable.
    UriPointer resolved(
        g_uri_parse_relative(base.get(), escaped.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    gchar* ownPath = nullptr;
    if (!resolved || !g_uri_split(escaped.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, nullptr,
                                  nullptr, &ownPath, nullptr, nullptr, nullptr)) {
        failUnreadable();
    }
    std::unique_ptr<gchar, decltype(&g_free)> ownPathOwner(ownPath, &g_free);

    std::string_view path = g_uri_get_path(resolved.get());
    if (path.starts_with('/')) path.remove_prefix(1);
    // Decoded before vetting, so that an escaped "/" or "." cannot slip past the rule. GUri
    // parsed every escape of it, so it decodes.
    std::optional<std::string> decoded = percentDecoded(path);
    if (!decoded) failUnreadable();
    return LocalScript{safeRelativePath(*decoded), ownPath};
}

}  // namespace quorvane
