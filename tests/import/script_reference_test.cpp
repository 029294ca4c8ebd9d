#include "import/script_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "common/failures.h"
#include "library/reader_import_message.h"

namespace quorvane {
namespace {

const std::string externalScript =
    "This HTML requires an external script. Choose a complete offline download.";
const std::string unsafePath = "This package contains an unsafe file path.";

// The user's words for the FormatFailure that `action` throws; fails the test if it throws
// none.
template <typename Action>
std::string formatFailureOf(Action action) {
    try {
        action();
    } catch (const FormatFailure&) {
        return readerImportMessage(std::current_exception());
    }
    ADD_FAILURE() << "no FormatFailure";
    return {};
}

// What the reference asks for: "ignored", the path to look for and the reference's own path,
// or the user's words for the refusal.
std::string outcome(std::string_view document, std::string_view reference) {
    try {
        std::optional<LocalScript> script = localScript(document, reference);
        if (!script) return "ignored";
        return script->path + " as " + script->referencePath;
    } catch (const FormatFailure&) {
        return readerImportMessage(std::current_exception());
    }
}

TEST(LocalScript, ResolvesAgainstTheDocumentsPath) {
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        // document, reference, path, reference's own path
        {"story/index.html", "js/app.js?v=2", "story/js/app.js", "js/app.js"},
        {"story/index.html", "/js/app.js", "js/app.js", "/js/app.js"},
        {"story/index.html", "../../x.js", "x.js", "../../x.js"},
        {"index.html", "../x.js#top", "x.js", "../x.js"},
        {"story/index.html", "./a/./b/../c.js", "story/a/c.js", "./a/./b/../c.js"},
        {"story/index.html", "js//app.js", "story/js/app.js", "js//app.js"},
        {"story/index.html", "?v=1", "story/index.html", ""},
        {"story/index.html", "..", "", ".."},
        {"my story/index.html", "app.js", "my story/app.js", "app.js"},
        {"100% story/index.html", "app.js", "100% story/app.js", "app.js"},
        {"index.html", "my%20script.js", "my script.js", "my%20script.js"},
        {"index.html", "my script.js", "my script.js", "my%20script.js"},
        {"index.html", "caf\xc3\xa9.js", "caf\xc3\xa9.js", "caf%C3%A9.js"},
        {"index.html", "caf%C3%A9.js", "caf\xc3\xa9.js", "caf%C3%A9.js"},
        {"index.html", "100%.js", "100%.js", "100%25.js"},
        {"index.html", "100%25.js", "100%.js", "100%25.js"},
        {"index.html", "a[1]|b.js", "a[1]|b.js", "a%5B1%5D%7Cb.js"},
        {"index.html", "js\\app.js", "js/app.js", "js%5Capp.js"},
        {"index.html", "1a:b/../c.js", "c.js", "1a:b/../c.js"},
    };
    for (const auto& [document, reference, path, own] : cases) {
        std::optional<LocalScript> script = localScript(document, reference);
        ASSERT_TRUE(script) << reference;
        EXPECT_EQ(script->path, path) << reference;
        EXPECT_EQ(script->referencePath, own) << reference;
    }
}

TEST(LocalScript, IgnoresDataAndBlobAndRefusesOtherOrigins) {
    for (const char* reference : {"data:text/javascript,alert(1)", "DATA:,x", "Blob:https://x/1"}) {
        EXPECT_FALSE(localScript("index.html", reference)) << reference;
    }
    for (const char* reference :
         {"https://cdn.example/x.js", "HTTP://cdn.example/x.js", "//cdn.example/x.js", "///x.js",
          "javascript:alert(1)", "file:///etc/passwd", "c:\\x.js", "x-y.z+1:a"}) {
        EXPECT_EQ(formatFailureOf([&] { localScript("story/index.html", reference); }),
                  externalScript)
            << reference;
    }
}

TEST(LocalScript, VetsThePathAfterDecodingIt) {
    for (const char* reference :
         {"a%2F..%2F..%2Fx.js", "..%2Fx.js", "%2E%2E%5Cx.js", "%00.js", "./a:b.js", "/.//x.js",
          "/%2Fx.js", "/%5Cx.js", "x%2F%2E%2Fy.js"}) {
        EXPECT_EQ(formatFailureOf([&] { localScript("story/index.html", reference); }), unsafePath)
            << reference;
    }
}

// References as pages write them at their oddest: what a browser would fetch from elsewhere is
// refused as external, whatever spaces, line breaks or backslashes it is written with, and no
// spelling of a way out of the download passes.
TEST(LocalScript, ReadsOddReferencesNoMoreKindlyThanABrowser) {
    using namespace std::string_view_literals;
    const std::pair<std::string_view, std::string> cases[] = {
        // Only a query or a fragment: the document itself.
        {"#top", "story/index.html as "},
        {"?v=1#top", "story/index.html as "},
        {"/", " as /"},
        {"./", "story as ./"},
        // Escapes of every kind decode to the stored name.
        {"%61pp.js", "story/app.js as app.js"},
        {"js%2Fapp.js", "story/js/app.js as js%2Fapp.js"},
        // An escaped dot is a dot, as for a browser: ".." climbs, and no further than the top.
        {"%2e%2e/x.js", "x.js as ../x.js"},
        {"%2E./%2e%2E/x.js", "x.js as ../../x.js"},
        {"%2e%2e%2Fx.js", unsafePath},
        {"%", "story/% as %25"},
        {"%4", "story/%4 as %254"},
        {"%zz.js", "story/%zz.js as %25zz.js"},
        {"%C3%A9%20x.js", "story/\xc3\xa9 x.js as %C3%A9%20x.js"},
        {"\xe9.js", "story/\xe9.js as %E9.js"},
        {"a\0b.js"sv, unsafePath},
        {"a%00b.js", unsafePath},
        // A browser drops spaces and controls around the reference, tabs and line breaks in it,
        // and reads "\\" as "/".
        {"\\\\cdn.example\\x.js", externalScript},
        {"/\\cdn.example/x.js", externalScript},
        {"\\/cdn.example/x.js", externalScript},
        {" //cdn.example/x.js", externalScript},
        {"\t//cdn.example/x.js", externalScript},
        {"/\t/cdn.example/x.js", externalScript},
        {"/\n/cdn.example/x.js", externalScript},
        {"\x01//cdn.example/x.js", externalScript},
        {" https://cdn.example/x.js", externalScript},
        {"ht\ttps://cdn.example/x.js", externalScript},
        {"java\nscript:alert(1)", externalScript},
        // Still local where a browser sees no scheme and no host.
        {" js/app.js", "story/ js/app.js as %20js/app.js"},
        {"js\\app.js", "story/js/app.js as js%5Capp.js"},
        {"1a:b.js", unsafePath},
        // A data reference behind a space is read as a path here, and a path holds no ":".
        {" data:text/javascript,1", unsafePath},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(outcome("story/index.html", reference), expected) << reference;
    }
}

}  // namespace
}  // namespace quorvane
