#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvane {

// A failure as the code of its text and the text's parameters: what a process that is not
// trusted reports, so that the Reader writes the text itself.
struct FailureCode {
    std::string code;
    std::vector<std::string> parameters;

    bool operator==(const FailureCode&) const = default;
};

// What the failures below share: the code their text was written from, when it has one.
class CodedFailure {
public:
    const std::optional<FailureCode>& code() const { return code_; }

protected:
    CodedFailure() = default;
    explicit CodedFailure(FailureCode code) : code_(std::move(code)) {}

private:
    std::optional<FailureCode> code_;
};

// A refusal: a download, a choice of the user's or what is stored is not what it must be.
// Raised for every refusal of an import and of a copy, and for an unsafe path. One made from
// its code alone is shown in the words the library writes for the code (readerImportMessage);
// its message is then the code and its parameters, for a log. One without a code shows its
// message as it stands.
class FormatFailure : public std::runtime_error, public CodedFailure {
public:
    explicit FormatFailure(const std::string& message) : std::runtime_error(message) {}
    explicit FormatFailure(FailureCode code);
    FormatFailure(const std::string& message, FailureCode code)
        : std::runtime_error(message), CodedFailure(std::move(code)) {}
    std::string message() const { return what(); }
};

// A failure of the platform (file system, ZIP reader, sockets, malformed stored data).
// It is shown by its full text form, what().
class PlatformFailure : public std::runtime_error, public CodedFailure {
public:
    explicit PlatformFailure(const std::string& text) : std::runtime_error(text) {}
    // Known by its code alone, as a FormatFailure can be: its text is then the code and its
    // parameters.
    explicit PlatformFailure(FailureCode code);
    PlatformFailure(const std::string& text, FailureCode code)
        : std::runtime_error(text), CodedFailure(std::move(code)) {}

    // "Cannot <action> "<path>": <reason>", the form every file operation uses. With a reason
    // of the system's (an errno), coded "system" with the action, the path and the number.
    static PlatformFailure fileSystem(std::string_view action, const std::filesystem::path& path,
                                      std::error_code error);
    static PlatformFailure fromErrno(std::string_view action, const std::filesystem::path& path,
                                     int error);
};

// A path as messages show it: its display form (valid UTF-8 whatever its bytes), shortened in
// the middle to at most shownPathLimit characters, so that a path thousands of folders deep
// still leaves room for the rest of the message.
inline constexpr std::size_t shownPathLimit = 200;
std::string shownPath(const std::filesystem::path& path);
// `text` (valid UTF-8) with its middle replaced by "\u2026" so that it has at most `limit`
// (at least 1) characters.
std::string shortenedInTheMiddle(std::string_view text, std::size_t limit);
// A name from a download (a file, a ZIP entry, a script reference) as messages show it: valid
// UTF-8 whatever its bytes, and shortened like a path, so that thousands of bytes of it do not
// crowd out the rest of the message.
std::string shownName(std::string_view name);

// A call given a value it cannot take; its text names the argument and the value, and so does
// its code, "invalid-argument" with the name, the message and the value.
class InvalidArgument : public PlatformFailure {
public:
    InvalidArgument(std::string_view name, std::string_view message, std::string_view value);
};

// `text` as valid UTF-8, each malformed sequence and NUL byte replaced by U+FFFD: libraries' own
// messages and names may hold raw bytes, and what the user sees is text.
std::string validText(std::string_view text);

// A failure as text, for a log or where no words are written for it: a format failure's
// message, any other failure's text form.
std::string failureText(std::exception_ptr failure);

}  // namespace quorvane
