#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Completes when some file under `contentDirectory` is a recognised studio Master or Gift
// file; otherwise throws the FormatFailure that asks for a complete keepsake.
void requireQuorvanePackage(const std::filesystem::path& contentDirectory);
// The same, when the regular files there are known (the import placed them): `files` are their
// paths relative to `contentDirectory`, "/"-separated, each opened beneath it without a link.
void requireQuorvanePackage(const std::filesystem::path& contentDirectory,
                            const std::vector<std::string>& files);

// Completes when every local script that the HTML documents among `documents` name is
// present under `contentDirectory`; throws a FormatFailure at the first that is not, or at a
// script from elsewhere.
void checkCompanions(const std::filesystem::path& contentDirectory,
                     const std::vector<std::string>& documents);

// Whether a file name (bytes) names a possible Master or Gift file: it ends, in any case,
// with ".plumex" and the optional "gift", digits, "(r<digits>)", "gift<digits>", "(a)".
bool isCandidateName(std::string_view fileName);

// Whether the first bytes of a candidate (at most 524,288 of them are ever read) are those of
// a Master or Gift file in one of its four forms, carrying the studio's version and app tags.
bool isRecognisedCandidate(std::string_view prefix);

// The src values of the script tags in an HTML prefix, each byte an ISO 8859-1 character, in
// order of appearance.
std::vector<std::string> scriptReferences(std::string_view html);

}  // namespace quorvane
