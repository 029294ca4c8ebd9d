#pragma once

#include <string>
#include <vector>

namespace quorvane {

// One question of the guidance screen with its answer, one entry per numbered step.
struct ReaderHelpAnswer {
    std::string question;
    std::vector<std::string> steps;
};

// One group of questions, in display order.
struct ReaderHelpSection {
    std::string title;
    std::vector<ReaderHelpAnswer> answers;
};

// The guidance content: three sections, fifteen questions. A new list at every call.
std::vector<ReaderHelpSection> readerHelpSections();

// The lines of the "Opening separate files?" hint; empty strings are blank lines.
std::vector<std::string> separateFilesHelpLines();

}  // namespace quorvane
