/*
 * Turns a caught failure into the sentence a user reads. The exception is rethrown to learn its
 * type, and the type picks one of two lookups: one for refusals of the user's choice or download,
 * one for failures of the platform. A lookup matches the failure's code together with the number
 * of its parameters, then builds the words from them. A code that has no match, or comes with
 * another number of parameters, yields nothing, and the failure's general text is shown instead.
 * No state is kept between calls; the table of fixed words is constant.
 */
#include "library/reader_import_message.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/zip_reader.h"
#include "common/failures.h"
#include "common/refusals.h"
#include "library/library_texts.h"

namespace quorvane {
namespace {

// White space as a text's trim understands it: ASCII controls 9 to 13, space, and the
// Unicode spaces (including U+0085, U+00A0 and the byte-order mark).
bool isTrimmedSpace(gunichar c) {
    // The values g_utf8_get_char_validated gives for bytes it cannot decode, (gunichar)-1 and -2,
    // lie far above 0xfeff, so such bytes do not count as space. The range that ends at 0x200a
    // leaves out the zero-width space U+200B.
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// Moves in from both ends a whole UTF-8 character at a time, since a space such as U+00A0 takes
// two bytes and a byte-wise trim could cut a character in half. Text of nothing but spaces comes
// back empty: the first loop reaches the end and the second does not run.
std::string trimmed(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end) {
        const char* next = g_utf8_find_next_char(begin, end);
        // GLib returns null when the character at `begin` is the last one before `end`; without
        // this a final space could not be measured or skipped.
        if (next == nullptr) next = end;
        if (!isTrimmedSpace(g_utf8_get_char_validated(begin, next - begin))) break;
        begin = next;
    }
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (previous == nullptr) previous = begin;
        if (!isTrimmedSpace(g_utf8_get_char_validated(previous, end - previous))) break;
        end = previous;
    }
    return std::string(begin, end);
}

// A path is bytes and need not be UTF-8; GLib's display name is always valid UTF-8, with
// replacement characters where bytes cannot be converted. It is for showing only and may no longer
// open the file. GLib allocates it, so it is freed once copied.
std::string quoted(const std::string& path) {
    char* shown = g_filename_display_name(path.c_str());
    std::string text = "\u201c" + std::string(shown) + "\u201d";
    g_free(shown);
    return text;
}

// The system's reason closes the sentence.
std::string withReason(std::string sentence, std::string reason) {
    // Reasons come with or without a full stop, so one is added only where it is missing:
    // "Permission denied" gains one, "It is damaged." stays as it is.
    if (!reason.ends_with('.')) reason += '.';
    return validText(sentence + ": " + reason);
}

// The words of the user's failures that are not the platform's, by their codes.
struct Wording {
    // Views do not own their text, so both must point at something that lasts as long as the
    // table; string literals do.
    std::string_view code;
    std::string_view words;
};

// Searched from the top by refusalWords(), and only for a code without parameters. Wording that
// needs a parameter belongs in a branch of that function, because an entry here would not be found
// for it.
constexpr std::array fixedWords = {
    // An import's refusals.
    Wording{"incomplete-file", "A file in this package is incomplete."},
    Wording{"failed-integrity-check", "A file in this ZIP failed its integrity check."},
    Wording{"entry-over-declared-size", "A ZIP entry exceeds its declared size."},
    Wording{"same-name-picked", "Choose files with distinct names."},
    Wording{"files-over-limit", "These files exceed the 8 GB limit."},
    Wording{"package-over-limit", "This package exceeds the 8 GB limit."},
    Wording{"too-many-files", "This package contains too many files."},
    Wording{"linked-files", "Linked files are not supported."},
    Wording{"duplicate-names", "This package has duplicate file names."},
    Wording{"one-zip-at-a-time", "Open one ZIP at a time."},
    Wording{"unsafe-path", "This package contains an unsafe file path."},
    Wording{"not-a-keepsake",
            "Open a complete Quorvane keepsake ZIP, or select its playback file and Quorvane "
            "Master or Gift file together. Standalone photos, screenshots, video, audio and "
            "unrelated files are not supported."},
    Wording{"no-player",
            "Choose the downloaded ZIP or HTML with its accompanying files. An editable project "
            "alone does not contain an HTML player."},
    Wording{"external-script",
            "This HTML requires an external script. Choose a complete offline download."},
    Wording{"unreadable-script",
            "This HTML names a script by an address that cannot be read. Choose a complete "
            "offline download."},
    // What the user picked, handed over or dropped.
    Wording{"nothing-picked", "Choose a keepsake file."},
    Wording{"not-downloaded", "Download these files to this device first."},
    Wording{"not-on-this-device",
            "Only files on this device can be added. Drag your download from the file manager, "
            "or download it to this device first."},
    Wording{"helper-died",
            "This package could not be checked safely. Your saved keepsakes are unchanged."},
    Wording{"no-support-directory", "Unable to get application support directory"},
    // A copy of a keepsake.
    Wording{"copy-no-room",
            "There is not enough room to save the copy there. Choose another place, or free some "
            "space and try again."},
    Wording{"copy-not-writable",
            "The copy cannot be saved there: the folder cannot be written to. Choose another "
            "place."},
    Wording{"copy-into-library",
            "A copy cannot be saved inside the Reader's library. Choose another place, such as "
            "your Documents folder."},
    Wording{"copy-name-refused",
            "The copy cannot be saved under that name: the folder does not accept it, as it is "
            "too long or holds characters the folder cannot store. Choose a shorter name."},
    Wording{"copy-of-damaged",
            "This keepsake has changed since it was added, so no copy was saved. Import it again "
            "from your copy."},
};

// Accepts the whole text or nothing: "4096" gives 4096, while "", "-1", "+5", "12x" and a value
// over 64 bits give no number. from_chars stops quietly at the first character that is no digit,
// so its end must be compared with the text's.
std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The words of a failure the user's choice or download met, from its code.
std::optional<std::string> refusalWords(const FailureCode& code) {
    const std::vector<std::string>& p = code.parameters;
    if (p.empty()) {
        for (const Wording& known : fixedWords) {
            if (known.code == code.code) return std::string(known.words);
        }
    }
    if (code.code == "not-enough-room" && p.size() == 2) {
        const auto needed = number(p[0]);
        const auto free = number(p[1]);
        // Without both numbers the sentence would be false or half empty, so the failure falls
        // back to its general text.
        if (!needed || !free) return std::nullopt;
        return "There isn't enough free space on this device for this keepsake. It needs " +
               shownSize(*needed) + ", and the Reader keeps " + shownSize(spareRoomAfterImport) +
               " free on the device; " + shownSize(*free) +
               " is free. Your saved keepsakes are unchanged.";
    }
    if (code.code == "missing-companion" && p.size() == 1) {
        // The name stands on its own here, without quotation marks, so spaces around it would look
        // like part of the sentence.
        return "This HTML needs its matching file: " + trimmed(shownName(p[0])) +
               "\n\nOpen the complete ZIP instead, or select the HTML and this file together. "
               "Your saved keepsakes are unchanged.";
    }
    if (code.code == "no-such-keepsake" && p.size() == 1) {
        return "There is no keepsake \u201c" + p[0] + "\u201d in this library.";
    }
    if (code.code == "record-not-text" && p.size() == 1) {
        return "The keepsake record " + quoted(p[0]) + " is not valid UTF-8 text.";
    }
    if (code.code == "record-not-json" && p.size() == 2) {
        // The full stop is added here whatever the parameter ends with, unlike in withReason().
        return "The keepsake record " + quoted(p[0]) + " is not valid JSON: " + p[1] + ".";
    }
    if (code.code == "unreadable-checks" && p.size() == 1) {
        return "The kept checks of this keepsake cannot be read: " + p[0];
    }
    return std::nullopt;
}

// A failure of the platform that names what was done to which file, as a sentence in the
// user's words that ends with the system's reason.
std::optional<std::string> platformSentence(const FailureCode& code) {
    const std::vector<std::string>& p = code.parameters;
    if (code.code == "system" && p.size() == 3) {
        // The third parameter is an errno value in decimal: with "open", "/a/b" and "13" on Linux
        // the sentence reads: The Reader could not open “/a/b”: Permission denied.
        const int error = std::atoi(p[2].c_str());
        return withReason("The Reader could not " + p[0] + " " + quoted(p[1]),
                          std::system_category().message(error));
    }
    if (code.code == "zip" && p.size() == 3) {
        // A reason zipReasonText() has no words for is shown just as the parameter gives it.
        return withReason("The Reader could not " + p[0] + " the ZIP " + quoted(p[1]),
                          zipReasonText(p[2]).value_or(p[2]));
    }
    if (code.code == "zip-entry" && p.size() == 3) {
        return withReason("The Reader could not read \u201c" + p[0] + "\u201d in the ZIP " +
                              quoted(p[1]),
                          zipReasonText(p[2]).value_or(p[2]));
    }
    if (code.code == "record-unreadable" && p.size() == 2) {
        return "The keepsake record " + quoted(p[0]) + " cannot be read: " + p[1];
    }
    if (code.code == "invalid-argument" && p.size() == 3) {
        // The parameters are not in the order of the sentence: first what kind of thing it is,
        // then the reason, then the refused value.
        return withReason("The " + p[0] + " \u201c" + p[2] + "\u201d cannot be used", p[1]);
    }
    return std::nullopt;
}

}  // namespace

// `failure` must hold an exception, as rethrowing a null pointer is undefined. Each type has its
// own lookup, so a code such as "zip" finds its sentence only on a PlatformFailure.
std::string readerImportMessage(std::exception_ptr failure) {
    std::optional<std::string> words;
    try {
        std::rethrow_exception(failure);
    } catch (const FormatFailure& format) {
        if (format.code()) words = refusalWords(*format.code());
    } catch (const PlatformFailure& platform) {
        if (platform.code()) words = platformSentence(*platform.code());
    } catch (...) {
    }
    // Parameters can put any bytes into the words, and some branches insert them unchecked, so the
    // finished text goes through validText() here.
    return words ? validText(*words) : failureText(failure);
}

}  // namespace quorvane
