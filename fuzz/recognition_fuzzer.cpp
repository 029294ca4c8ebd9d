// Any bytes as the first bytes of a Master or Gift candidate, and as the first bytes of an HTML
// document. Recognition only answers yes or no; the tag search finds what a search for the
// whole script pattern finds; each local script path is one safeRelativePath keeps as it is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failures.h"
#include "files/safe_relative_path.h"
#include "import/ecma_pattern.h"
#include "import/package_recognition.h"
#include "import/script_reference.h"

namespace {

void require(bool holds, const char* what, std::string_view input) {
    if (holds) return;
    std::fprintf(stderr, "recognition: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

// The plain global search, quadratic on long texts, so only asked about short ones.
std::vector<std::string> referencesByWholeSearch(std::string_view html) {
    static const quorvane::EcmaPattern whole(R"(<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'])",
                                             quorvane::EcmaPattern::Text::latin1,
                                             {.ignoreCase = true});
    std::vector<std::string> references;
    for (std::size_t position = 0;;) {
        std::optional<quorvane::EcmaPattern::Match> match = whole.find(html, position);
        if (!match) return references;
        references.emplace_back(match->group(html, 1));
        position = match->end();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    quorvane::isRecognisedCandidate(input.substr(0, 524288));

    std::string_view html = input.substr(0, 262144);
    std::vector<std::string> references = quorvane::scriptReferences(html);
    if (html.size() <= 8192) {
        require(references == referencesByWholeSearch(html), "tag search differs", input);
    }
    for (const std::string& reference : references) {
        for (std::string_view document : {"index.html", "story/my page.html"}) {
            std::optional<quorvane::LocalScript> script;
            try {
                script = quorvane::localScript(document, reference);
            } catch (const quorvane::FormatFailure&) {
                continue;
            }
            if (!script) continue;
            require(quorvane::safeRelativePath(script->path) == script->path,
                    "script path not vetted", input);
            for (char c : script->referencePath) {
                require(c > ' ' && c < 0x7f &&
                            std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos,
                        "reference path not in URI form", input);
            }
        }
    }
    return 0;
}
