#include "keepsake/content_checks.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "common/encoding.h"
#include "common/failures.h"
#include "files/file_io.h"
#include "files/safe_relative_path.h"
#include "keepsake/import_limits.h"

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr int formatVersion = 1;
constexpr std::size_t readBlockSize = 65536;

// Kept checks that are not what the Reader writes: "unreadable-checks" with what is wrong.
FormatFailure malformed(const std::string& detail) {
    return FormatFailure(FailureCode{"unreadable-checks", {detail}});
}

bool isUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// A path as a keepsake's file can have it: what the import's path rule leaves as it is.
bool safePath(const std::string& path) {
    try {
        return !path.empty() && safeRelativePath(path) == path;
    } catch (const FormatFailure&) {
        return false;
    }
}

// The bytes of a checks file as the JSON parser takes them, one at a time from the blocks
// `nextBlock` gives (empty at the end). They end early, as if the file did, where one string or
// number runs longer than any the Reader writes (a path of importPathLimit bytes, each escaped
// as \u00XX): the parser would otherwise hold all of it before a rule could refuse it.
class BoundedJsonInput {
public:
    static constexpr std::size_t tokenLimit = 6 * importPathLimit + 64;

    explicit BoundedJsonInput(std::function<std::string_view()> nextBlock)
        : nextBlock_(std::move(nextBlock)) {}

    bool atEnd() {
        while (!overlong_ && !ended_ && block_.empty()) {
            block_ = nextBlock_();
            ended_ = block_.empty();
        }
        return overlong_ || ended_;
    }
    char current() const { return block_.front(); }
    void advance() {
        count(block_.front());
        block_.remove_prefix(1);
    }
    bool overlong() const { return overlong_; }

    // What nlohmann's parser reads from; equal to the default one at the end.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = char;

        Iterator() = default;
        explicit Iterator(BoundedJsonInput& input) : input_(&input) {}
        char operator*() const { return input_->current(); }
        Iterator& operator++() {
            input_->advance();
            return *this;
        }
        bool operator==(const Iterator& other) const { return atEnd() == other.atEnd(); }

    private:
        bool atEnd() const { return input_ == nullptr || input_->atEnd(); }
        BoundedJsonInput* input_ = nullptr;
    };

private:
    void count(char c) {
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
                run_ = 0;
            }
        } else if (c == '"') {
            inString_ = true;
            run_ = 0;
        } else if (std::string_view(" \t\r\n{}[],:").find(c) != std::string_view::npos) {
            run_ = 0;
        }
        overlong_ = ++run_ > tokenLimit;
    }

    std::function<std::string_view()> nextBlock_;
    std::string_view block_;
    bool ended_ = false;
    bool overlong_ = false;
    bool inString_ = false;
    bool escaped_ = false;
    std::size_t run_ = 0;
};

// Takes the checks from the parser's events as they come, and stops it at the first thing the
// Reader never writes: above all a file past the import's count or a path past its length, so
// that no file, however large, is held whole.
class ChecksReader final : public nlohmann::json_sax<Json> {
public:
    explicit ChecksReader(const BoundedJsonInput& input) : input_(input) {}

    ContentChecks checks() { return sortedChecks(std::move(checks_)); }
    const std::string& problem() const { return problem_; }

    bool null() override { return scalar(Value::Other); }
    bool boolean(bool) override { return scalar(Value::Other); }
    bool number_integer(number_integer_t) override { return scalar(Value::Other); }
    bool number_unsigned(number_unsigned_t value) override {
        number_ = value;
        return scalar(Value::Whole);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Value::Other); }
    bool string(string_t& value) override {
        text_ = std::move(value);
        return scalar(Value::Text);
    }
    bool binary(binary_t&) override { return scalar(Value::Other); }

    bool start_object(std::size_t) override {
        if (skipping_ > 0 || place_ == Place::Top || place_ == Place::File) {
            return container();
        }
        if (place_ == Place::Start) {
            place_ = Place::Top;
        } else if (place_ == Place::Files) {
            place_ = Place::File;
            file_ = {};
            fileKeys_.clear();
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (skipping_ == 0 && place_ == Place::Top && key_ == "files") {
            place_ = Place::Files;
            return true;
        }
        if (skipping_ == 0 && place_ == Place::Start) return fail("it is not a JSON object.");
        if (skipping_ == 0 && place_ == Place::Files) return fail("every file must be an object.");
        return container();
    }
    bool key(string_t& name) override {
        if (skipping_ > 0) return true;
        key_ = std::move(name);
        if (!(place_ == Place::Top ? topKeys_ : fileKeys_).insert(key_).second) {
            return fail("a field comes twice.");
        }
        return true;
    }
    bool end_object() override {
        if (skipping_ > 0) {
            --skipping_;
        } else if (place_ == Place::File) {
            place_ = Place::Files;
            return fileEnded();
        } else if (place_ == Place::Top) {
            place_ = Place::End;
            if (!version_) return fail("its version is not one this Reader knows.");
            if (!filesSeen_) return fail("\"files\" must be a list.");
        }
        return true;
    }
    bool end_array() override {
        if (skipping_ > 0) {
            --skipping_;
        } else if (place_ == Place::Files) {
            place_ = Place::Top;
            filesSeen_ = true;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail(input_.overlong() ? "a file's path is too long." : "it is not a JSON object.");
    }

private:
    enum class Place { Start, Top, Files, File, End };
    enum class Value { Text, Whole, Other, Container };
    struct File {
        std::optional<std::string> path;
        std::optional<std::string> pathBytes;
        std::optional<std::uint64_t> size;
        std::optional<std::uint32_t> crc32;
    };

    bool fail(const std::string& problem) {
        problem_ = problem;
        return false;
    }

    // An object or list begins where a value is expected: only ignored fields may hold one.
    bool container() {
        if (skipping_ == 0 && !value(Value::Container)) return false;
        ++skipping_;
        return true;
    }

    bool scalar(Value kind) { return skipping_ > 0 || value(kind); }

    bool value(Value kind) {
        switch (place_) {
            case Place::Start:
                return fail("it is not a JSON object.");
            case Place::Top:
                if (key_ == "version") {
                    if (kind != Value::Whole || number_ != formatVersion) {
                        return fail("its version is not one this Reader knows.");
                    }
                    version_ = true;
                } else if (key_ == "files") {
                    return fail("\"files\" must be a list.");
                }
                return true;
            case Place::Files:
                return fail("every file must be an object.");
            case Place::File:
                return fileField(kind);
            case Place::End:
                break;
        }
        return fail("it is not a JSON object.");
    }

    bool fileField(Value kind) {
        if (key_ == "path" && kind == Value::Text) {
            if (text_.size() > importPathLimit) return fail("a file's path is too long.");
            file_.path = std::move(text_);
        } else if (key_ == "path-bytes" && kind == Value::Text) {
            if (text_.size() > 2 * importPathLimit) return fail("a file's path is too long.");
            file_.pathBytes = fromHex(text_);
            if (!file_.pathBytes) return fail("a file's \"path-bytes\" is not hexadecimal.");
        } else if (key_ == "size") {
            if (kind != Value::Whole) return fail("a file's \"size\" must be a whole number.");
            file_.size = number_;
        } else if (key_ == "crc32") {
            std::uint32_t crc = 0;
            const char* end = text_.data() + text_.size();
            if (kind != Value::Text || text_.size() != 8 ||
                std::from_chars(text_.data(), end, crc, 16).ptr != end) {
                return fail("a file's \"crc32\" must be 8 hexadecimal digits.");
            }
            file_.crc32 = crc;
        }
        return true;
    }

    bool fileEnded() {
        if (!file_.path && !file_.pathBytes) return fail("a file has no path.");
        if (!file_.size) return fail("a file's \"size\" must be a whole number.");
        if (!file_.crc32) return fail("a file's \"crc32\" must be 8 hexadecimal digits.");
        if (checks_.size() == static_cast<std::size_t>(importEntryLimit)) {
            return fail("it lists more files than a keepsake can hold.");
        }
        checks_.push_back({file_.path ? std::move(*file_.path) : std::move(*file_.pathBytes),
                           *file_.size, *file_.crc32});
        return true;
    }

    const BoundedJsonInput& input_;
    Place place_ = Place::Start;
    int skipping_ = 0;  // how deep inside a value of a field this Reader does not use
    std::string key_;
    std::unordered_set<std::string> topKeys_;
    std::unordered_set<std::string> fileKeys_;
    std::string text_;
    std::uint64_t number_ = 0;
    bool version_ = false;
    bool filesSeen_ = false;
    File file_;
    ContentChecks checks_;
    std::string problem_;
};

// The checks the blocks hold; a FormatFailure at the first thing the Reader never writes.
ContentChecks parsedChecks(std::function<std::string_view()> nextBlock) {
    BoundedJsonInput input(std::move(nextBlock));
    ChecksReader reader(input);
    if (!Json::sax_parse(BoundedJsonInput::Iterator(input), BoundedJsonInput::Iterator(),
                         &reader)) {
        throw malformed(reader.problem());
    }
    return reader.checks();
}

}  // namespace

ContentChecks sortedChecks(ContentChecks checks) {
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

namespace {

// `text`, which is UTF-8, as a JSON string: as it is when nothing in it needs escaping, as most
// paths are, else as the JSON library writes it.
void appendJsonString(std::string& json, const std::string& text) {
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (!plain) {
        json += Json(text).dump();
        return;
    }
    json.push_back('"');
    json += text;
    json.push_back('"');
}

void appendNumber(std::string& json, std::uint64_t value) {
    char digits[20];
    json.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

// Written straight into the text, byte for byte as the JSON library writes the same document:
// every import waits for it, and a document of thousands of files built as the library's values
// takes milliseconds.
std::string contentChecksJson(const ContentChecks& checks) {
    std::string json = R"({"version":)";
    appendNumber(json, formatVersion);
    json += R"(,"files":[)";
    std::size_t size = json.size() + 2;
    for (const FileCheck& check : checks) size += 2 * check.path.size() + 64;
    json.reserve(size);
    for (const FileCheck& check : checks) {
        if (&check != checks.data()) json.push_back(',');
        if (isUtf8(check.path)) {
            json += R"({"path":)";
            appendJsonString(json, check.path);
        } else {
            json += R"({"path-bytes":")" + lowerHex(check.path) + '"';
        }
        json += R"(,"size":)";
        appendNumber(json, check.size);
        char crc[9];
        g_snprintf(crc, sizeof crc, "%08x", check.crc32);
        json += R"(,"crc32":")";
        json += crc;
        json += "\"}";
    }
    json += "]}";
    return json;
}

ContentChecks parseContentChecks(std::string_view text) {
    return parsedChecks([text]() mutable { return std::exchange(text, {}); });
}

void writeContentChecks(const std::filesystem::path& keepsakeDirectory,
                        const ContentChecks& checks) {
    writeFileDurably(keepsakeDirectory / contentChecksName, contentChecksJson(checks));
}

std::optional<ContentChecks> readContentChecks(int keepsakeFd) {
    const std::string name(contentChecksName);
    FileDescriptor fd(openBeneath(keepsakeFd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP || errno == EXDEV) throw malformed("it is a link.");
        throw PlatformFailure::fromErrno("open", name, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw PlatformFailure::fromErrno("measure", name, errno);
    if (!S_ISREG(status.st_mode)) throw malformed("it is not a file.");
    if (static_cast<std::uint64_t>(status.st_size) > contentChecksLimit) {
        throw malformed("it is too large.");
    }
    // Read a block at a time: the parse stops at the first file past the import's limits.
    auto buffer = std::make_unique_for_overwrite<char[]>(readBlockSize);
    return parsedChecks([&]() -> std::string_view {
        const ssize_t got = readSome(fd.get(), buffer.get(), readBlockSize);
        if (got < 0) throw PlatformFailure::fromErrno("read", name, errno);
        return {buffer.get(), static_cast<std::size_t>(got)};
    });
}

std::optional<ContentChecks> readContentChecks(const std::filesystem::path& keepsakeDirectory) {
    FileDescriptor folder(
        ::open(keepsakeDirectory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) throw PlatformFailure::fromErrno("open", keepsakeDirectory, errno);
    return readContentChecks(folder.get());
}

}  // namespace quorvane
