/*
 * Turns the list of checked files into JSON text and back, and keeps that text in a file inside
 * the keepsake's folder. Writing goes from the list through contentChecksJson to a durable write.
 * Reading opens the file relative to a folder descriptor, checks its type and size before taking
 * in its text, then parses it entry by entry. Parsing ends in sortedChecks, so a list read from
 * disk meets the same path rules as one fresh from an import. Content that breaks the format is
 * thrown as a FormatFailure, a failed system call as a PlatformFailure.
 */
#include "package_store/content_checks.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

#include "common/failures.h"
#include "package_store/file_io.h"
#include "package_store/new_id.h"
#include "package_store/safe_relative_path.h"

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

// Written into each file and compared on reading, so raising it makes files already on disk
// unreadable unless parseContentChecks also accepts the old number.
constexpr int formatVersion = 1;

// Returns the failure instead of throwing it, so that `throw` stays visible at each call.
FormatFailure malformed(const std::string& detail) {
    return FormatFailure("The kept checks of this keepsake cannot be read: " + detail);
}

// Decides between "path" and "path-bytes". GLib also refuses a NUL byte within the given length,
// so such a path is kept as bytes.
bool isUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::optional<std::string> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // The end must be checked too: "4g" converts to 4 without an error but stops at the "g".
        if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// A path as a keepsake's file can have it: what the import's path rule leaves as it is.
bool safePath(const std::string& path) {
    try {
        return !path.empty() && safeRelativePath(path) == path;
    } catch (const FormatFailure&) {
        return false;
    }
}

FileCheck parsedCheck(const Json& entry) {
    if (!entry.is_object()) throw malformed("every file must be an object.");
    FileCheck check;
    auto path = entry.find("path");
    auto pathBytes = entry.find("path-bytes");
    // "path" wins when both are present; one that is not a string is passed over for "path-bytes".
    if (path != entry.end() && path->is_string()) {
        check.path = path->get<std::string>();
    } else if (pathBytes != entry.end() && pathBytes->is_string()) {
        auto bytes = fromHex(pathBytes->get_ref<const std::string&>());
        if (!bytes) throw malformed("a file's \"path-bytes\" is not hexadecimal.");
        check.path = std::move(*bytes);
    } else {
        throw malformed("a file has no path.");
    }
    auto size = entry.find("size");
    // The parser stores whole numbers from zero up as unsigned, so -1, 3.0 and numbers beyond 64
    // bits are all refused here.
    if (size == entry.end() || !size->is_number_unsigned()) {
        throw malformed("a file's \"size\" must be a whole number.");
    }
    check.size = size->get<std::uint64_t>();
    auto crc = entry.find("crc32");
    const std::string* crcText = crc != entry.end() && crc->is_string()
                                     ? &crc->get_ref<const std::string&>()
                                     : nullptr;
    // Exactly eight digits always fit in 32 bits, so the conversion below cannot overflow.
    if (crcText == nullptr || crcText->size() != 8) {
        throw malformed("a file's \"crc32\" must be 8 hexadecimal digits.");
    }
    auto [end, error] =
        std::from_chars(crcText->data(), crcText->data() + crcText->size(), check.crc32, 16);
    if (error != std::errc() || end != crcText->data() + crcText->size()) {
        throw malformed("a file's \"crc32\" must be 8 hexadecimal digits.");
    }
    return check;
}

}  // namespace

ContentChecks sortedChecks(ContentChecks checks) {
    // Sorting puts equal paths side by side, so comparing each with the one before finds every
    // repeat: b, a, b becomes a, b, b.
    std::sort(checks.begin(), checks.end(),
              [](const FileCheck& a, const FileCheck& b) { return a.path < b.path; });
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (!safePath(checks[i].path)) throw malformed("a file's path is not safe.");
        if (i > 0 && checks[i].path == checks[i - 1].path) {
            throw malformed("a file is listed twice.");
        }
    }
    return checks;
}

// Keeps the order it is given; callers pass a list that sortedChecks has already put in order.
std::string contentChecksJson(const ContentChecks& checks) {
    Json files = Json::array();
    for (const FileCheck& check : checks) {
        Json entry;
        if (isUtf8(check.path)) {
            entry["path"] = check.path;
        } else {
            // dump() throws on a string that is not valid UTF-8, so these bytes must not go in as
            // they are.
            entry["path-bytes"] = lowerHex(check.path);
        }
        entry["size"] = check.size;
        // Eight digits and the closing NUL. The zero padding matters: 0x1a2b becomes "00001a2b",
        // and parsedCheck refuses anything shorter.
        char crc[9];
        g_snprintf(crc, sizeof crc, "%08x", check.crc32);
        entry["crc32"] = crc;
        files.push_back(std::move(entry));
    }
    Json json;
    json["version"] = formatVersion;
    json["files"] = std::move(files);
    return json.dump();
}

ContentChecks parseContentChecks(std::string_view text) {
    // With exceptions off, bad syntax gives a discarded value, which the next line turns into a
    // FormatFailure.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw malformed("it is not a JSON object.");
    auto version = json.find("version");
    if (version == json.end() || *version != formatVersion) {
        throw malformed("its version is not one this Reader knows.");
    }
    auto files = json.find("files");
    if (files == json.end() || !files->is_array()) throw malformed("\"files\" must be a list.");
    ContentChecks checks;
    checks.reserve(files->size());
    for (const Json& entry : *files) checks.push_back(parsedCheck(entry));
    return sortedChecks(std::move(checks));
}

void writeContentChecks(const std::filesystem::path& keepsakeDirectory,
                        const ContentChecks& checks) {
    writeFileDurably(keepsakeDirectory / contentChecksName, contentChecksJson(checks));
}

std::optional<ContentChecks> readContentChecks(int keepsakeFd) {
    const std::string name(contentChecksName);
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a pipe; the type check
    // below then refuses it.
    FileDescriptor fd(openBeneath(keepsakeFd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP || errno == EXDEV) throw malformed("it is a link.");
        throw PlatformFailure::fromErrno("open", name, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw PlatformFailure::fromErrno("measure", name, errno);
    if (!S_ISREG(status.st_mode)) throw malformed("it is not a file.");
    // Checked before the text is allocated, so the file's size cannot demand unbounded memory.
    if (static_cast<std::uint64_t>(status.st_size) > contentChecksLimit) {
        throw malformed("it is too large.");
    }
    std::string text;
    text.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    // A read may return less than asked, so it repeats until the measured size is reached. Zero
    // means the file has shrunk since; the text is then cut to what arrived.
    while (filled < text.size()) {
        ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw PlatformFailure::fromErrno("read", name, errno);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return parseContentChecks(text);
}

std::optional<ContentChecks> readContentChecks(const std::filesystem::path& keepsakeDirectory) {
    // An O_PATH descriptor serves only to look up names beneath the folder. It stays open until
    // the other overload has returned.
    FileDescriptor folder(
        ::open(keepsakeDirectory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) throw PlatformFailure::fromErrno("open", keepsakeDirectory, errno);
    return readContentChecks(folder.get());
}

}  // namespace quorvane
