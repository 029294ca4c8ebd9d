#include "import/script_reference.h"

#include <glib.h>

#include <cstring>
#include <memory>

#include "common/failures.h"
#include "common/refusals.h"
#include "files/safe_relative_path.h"

namespace quorvane {
namespace {

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPointer = std::unique_ptr<GUri, UriUnref>;

bool isUnreserved(unsigned char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c); }

void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0x0f]);
}

// A stored path as a URI path: every byte but the separators and those a segment may hold
// as they are is escaped, "%" included, so that decoding gives the stored bytes back.
std::string escapedPath(std::string_view path) {
    std::string result;
    for (unsigned char c : path) {
        if (isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/') {
            result.push_back(static_cast<char>(c));
        } else {
            appendEscaped(result, c);
        }
    }
    return result;
}

// What a URI reference may hold stays as written, escapes included; anything else (a space,
// a byte above 0x7F, a "%" that starts no escape, "[" and "]" outside a host) is escaped, as a
// browser does before it requests the script.
std::string escapedReference(std::string_view reference) {
    std::string result;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(reference[i]);
        bool keep = isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/' ||
                    c == '?' || c == '#';
        if (c == '%') {
            keep = i + 2 < reference.size() && g_ascii_isxdigit(reference[i + 1]) &&
                   g_ascii_isxdigit(reference[i + 2]);
        }
        if (keep) {
            result.push_back(static_cast<char>(c));
        } else {
            appendEscaped(result, c);
        }
    }
    return result;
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

std::string percentDecoded(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) &&
            g_ascii_isxdigit(text[i + 2])) {
            result.push_back(static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 +
                                               g_ascii_xdigit_value(text[i + 2])));
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

[[noreturn]] void failUnreadable() {
    throw refusal(ImportRefusal::UnreadableScript);
}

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
    UriPointer base(g_uri_parse(("keepsake:/" + escapedPath(documentPath)).c_str(),
                                G_URI_FLAGS_ENCODED, &error));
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
    // Decoded before vetting, so that an escaped "/" or "." cannot slip past the rule.
    return LocalScript{safeRelativePath(percentDecoded(path)), ownPath};
}

}  // namespace quorvane
