#include "import/package_recognition.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <unordered_set>

#include "common/failures.h"
#include "common/refusals.h"
#include "files/file_io.h"
#include "files/media_types.h"
#include "import/ecma_pattern.h"
#include "import/script_reference.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Everything recognition needs lies in a candidate's first bytes, and a page names its
// scripts near its top: neither check reads further, however large the file.
constexpr std::size_t candidatePrefixBytes = 524'288;
constexpr std::size_t htmlPrefixBytes = 262'144;

constexpr std::string_view largePackagePrefix = "globalThis.__PLUMEX_LARGE_PACKAGE_V1__=";
constexpr std::string_view premiumPackagePrefix = "globalThis.__PLUMEX_PREMIUM_PACKAGE__=";
constexpr std::string_view containerHeader = "PLUMEX-LOCAL-PROJECT-1\n";
// The header and 4 bytes that are not text.
constexpr std::size_t containerJsonOffset = 27;

const EcmaPattern& candidateNamePattern() {
    static const EcmaPattern pattern(R"(\.plumex(?:gift)?\d*(?:\(r\d*\))?(?:gift\d*)?(?:\(a\))?$)",
                                     EcmaPattern::Text::latin1, {.ignoreCase = true});
    return pattern;
}

const EcmaPattern& base64StringPattern() {
    static const EcmaPattern pattern(R"re(\[\s*"([A-Za-z0-9+/=]+)")re", EcmaPattern::Text::utf8);
    return pattern;
}

const EcmaPattern& versionPattern() {
    static const EcmaPattern pattern(
        R"("version"\s*:\s*"quorvane-(?:master|gift|gift-revision)-v1")", EcmaPattern::Text::utf8);
    return pattern;
}

const EcmaPattern& appPattern() {
    static const EcmaPattern pattern(R"("app"\s*:\s*"Quorvane Studio")", EcmaPattern::Text::utf8);
    return pattern;
}

// Where the next "<script" tag begins at or after `from` (any case, and not the start of a
// longer name such as "<scripts"), as the pattern <script\b would find it; npos when none does.
// Found by hand: a page may hold thousands of tags, and this runs once for each.
std::size_t findScriptTag(std::string_view html, std::size_t from) {
    constexpr std::string_view name = "script";
    for (std::size_t at = html.find('<', from); at != std::string_view::npos;
         at = html.find('<', at + 1)) {
        const std::size_t end = at + 1 + name.size();
        if (end > html.size()) return std::string_view::npos;
        if (g_ascii_strncasecmp(html.data() + at + 1, name.data(), name.size()) != 0) continue;
        const auto next = end < html.size() ? static_cast<unsigned char>(html[end]) : ' ';
        if (!g_ascii_isalnum(next) && next != '_') return at;
    }
    return std::string_view::npos;
}

// Sticky: tried only where findScriptTag found a tag (see scriptReferences).
const EcmaPattern& scriptReferencePattern() {
    static const EcmaPattern pattern(R"(<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'])",
                                     EcmaPattern::Text::latin1,
                                     {.ignoreCase = true, .sticky = true});
    return pattern;
}

// Reads at most `limit` bytes from the start of `file`; the file is closed on every path.
std::string filePrefix(const fs::path& file, std::size_t limit) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw PlatformFailure::fromErrno("open", file, errno);
    return readPrefix(fd.get(), file, limit);
}

bool isLeadingSpace(gunichar c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// `text` is valid UTF-8.
std::string_view withoutLeadingSpace(std::string_view text) {
    while (!text.empty() && isLeadingSpace(g_utf8_get_char(text.data()))) {
        text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
    }
    return text;
}

// Standard Base64 with its "=" padding; anything else is nullopt. `text` holds only
// characters of the alphabet and "=".
std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) {
        return std::nullopt;
    }
    gsize length = 0;
    guchar* bytes = g_base64_decode(std::string(text).c_str(), &length);
    std::string decoded(reinterpret_cast<const char*>(bytes), bytes == nullptr ? 0 : length);
    g_free(bytes);
    return decoded;
}

bool isPresentFile(const fs::path& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
    throw PlatformFailure::fromErrno("look for", file, errno);
}

bool isHtmlDocument(std::string_view document) { return mediaKindOf(document) == MediaKind::Page; }

}  // namespace

bool isCandidateName(std::string_view fileName) {
    return candidateNamePattern().find(fileName).has_value();
}

bool isRecognisedCandidate(std::string_view prefix) {
    std::string_view buffer = prefix;
    // Malformed sequences read as U+FFFD rather than fail; so do NUL bytes, which no rule here
    // tells apart from U+FFFD.
    const std::string decodedPrefix = validText(prefix);
    std::string_view text = withoutLeadingSpace(decodedPrefix);

    std::string unpackedBuffer;
    std::string unpackedText;
    if (text.starts_with(largePackagePrefix)) {
        std::optional<EcmaPattern::Match> found = base64StringPattern().find(text);
        if (!found) return false;
        std::optional<std::string> bytes = base64Decoded(found->group(text, 1));
        if (!bytes) return false;
        // The unpacked text is not trimmed: it must begin with one of the other forms.
        unpackedBuffer = std::move(*bytes);
        unpackedText = validText(unpackedBuffer);
        buffer = unpackedBuffer;
        text = unpackedText;
    }

    std::string containerJson;
    std::string_view json;
    if (text.starts_with(containerHeader)) {
        // Counted from the buffer's first byte, even when white space stood before the header.
        if (buffer.size() <= containerJsonOffset) return false;
        containerJson = validText(buffer.substr(containerJsonOffset));
        json = containerJson;
    } else if (text.starts_with(premiumPackagePrefix)) {
        json = text.substr(premiumPackagePrefix.size());
    } else if (text.starts_with('{')) {
        json = text;
    } else {
        return false;
    }
    if (!withoutLeadingSpace(json).starts_with('{')) return false;
    return versionPattern().find(json) && appPattern().find(json);
}

std::vector<std::string> scriptReferences(std::string_view html) {
    // A search for the whole pattern would retry [^>]* from every "<script" of a long run
    // without ">", in time quadratic in the text. When the match tried at one tag fails, it
    // has tried every end of [^>]* up to the next ">", which covers every later tag before
    // that ">": the search can go on after it. Each position is then tried once.
    std::vector<std::string> references;
    std::size_t position = 0;
    for (std::size_t tag; (tag = findScriptTag(html, position)) != std::string_view::npos;) {
        if (std::optional<EcmaPattern::Match> found = scriptReferencePattern().find(html, tag)) {
            references.emplace_back(found->group(html, 1));
            position = found->end();
            continue;
        }
        std::size_t close = html.find('>', tag);
        if (close == std::string_view::npos) break;
        position = close + 1;
    }
    return references;
}

void requireQuorvanePackage(const fs::path& contentDirectory) {
    FileDescriptor content(::open(contentDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (content.get() < 0) {
        throw PlatformFailure::fromErrno("list the folder", contentDirectory, errno);
    }
    // Not following links: only what the download itself holds counts. One folder is open at a
    // time whatever the depth.
    std::vector<std::string> files;
    walkBeneath(content.get(), [&](const WalkedEntry& entry) {
        if (entry.error != 0) {
            throw PlatformFailure::fromErrno(
                entry.kind == WalkedEntry::Kind::Folder ? "list the folder" : "examine",
                contentDirectory / entry.path, entry.error);
        }
        if (entry.kind == WalkedEntry::Kind::File) files.push_back(entry.path);
    });
    requireQuorvanePackage(contentDirectory, files);
}

void requireQuorvanePackage(const fs::path& contentDirectory,
                            const std::vector<std::string>& files) {
    FileDescriptor content(::open(contentDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (content.get() < 0) {
        throw PlatformFailure::fromErrno("list the folder", contentDirectory, errno);
    }
    for (const std::string& path : files) {
        if (!isCandidateName(lastSegment(path))) continue;
        const fs::path shown = contentDirectory / path;
        FileDescriptor file(openBeneath(content.get(), path, O_RDONLY));
        if (file.get() < 0) throw PlatformFailure::fromErrno("open", shown, errno);
        if (isRecognisedCandidate(readPrefix(file.get(), shown, candidatePrefixBytes))) return;
    }
    throw refusal(ImportRefusal::NotAKeepsake);
}

void checkCompanions(const fs::path& contentDirectory, const std::vector<std::string>& documents) {
    for (const std::string& document : documents) {
        if (!isHtmlDocument(document)) continue;
        const std::string html = filePrefix(contentDirectory / document, htmlPrefixBytes);
        // Each distinct reference is read and looked up once: a page may name one script
        // thousands of times.
        std::unordered_set<std::string> seen;
        for (const std::string& reference : scriptReferences(html)) {
            if (!seen.insert(reference).second) continue;
            std::optional<LocalScript> script = localScript(document, reference);
            if (script && !isPresentFile(contentDirectory / script->path)) {
                throw missingCompanion(script->referencePath);
            }
        }
    }
}

}  // namespace quorvane
