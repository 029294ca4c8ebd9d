/*
 * Reads the guidance texts from a JSON resource and turns them into plain structs and strings.
 * Both public functions parse the whole resource again at each call and keep nothing between
 * calls. A missing resource, key or wrong value type ends in an exception, not in an empty list.
 */
#include "reader_help/reader_help_content.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace quorvane {
namespace {

// The guidance texts, compiled into the program as a resource.
nlohmann::json helpContent() {
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data("/io/quorvane/Reader/reader_help_content.json",
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (bytes == nullptr) {
        // The message is copied first, since freeing the error frees its text too.
        std::string message = error->message;
        g_error_free(error);
        throw std::logic_error("the guidance content is not in the program: " + message);
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The size is passed along because resource bytes need not end in a zero. The parsed value
    // owns its strings, so the bytes can be released next.
    nlohmann::json content = nlohmann::json::parse(std::string_view(data, size));
    g_bytes_unref(bytes);
    return content;
}

}  // namespace

std::vector<ReaderHelpSection> readerHelpSections() {
    const nlohmann::json content = helpContent();
    std::vector<ReaderHelpSection> sections;
    for (const nlohmann::json& section : content.at("sections")) {
        // The reference stays valid while the answers are filled in, as the next section is added
        // only on the next pass.
        ReaderHelpSection& added = sections.emplace_back();
        added.title = section.at("title").get<std::string>();
        for (const nlohmann::json& answer : section.at("answers")) {
            added.answers.push_back({answer.at("question").get<std::string>(),
                                     answer.at("steps").get<std::vector<std::string>>()});
        }
    }
    return sections;
}

std::vector<std::string> separateFilesHelpLines() {
    return helpContent().at("separateFiles").get<std::vector<std::string>>();
}

}  // namespace quorvane
