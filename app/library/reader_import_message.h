#pragma once

#include <exception>
#include <string>

namespace quorvane {

// The words the user is shown for any failure, in the library screen and by keepsake-tool
// alike, written here from the failure's code and its parameters: a refusal of an import or a
// copy, what was picked, handed over or dropped, and a failure of the platform as a sentence
// that names what the Reader could not do to which file. A failure without a code of these
// shows its text form.
std::string readerImportMessage(std::exception_ptr failure);

}  // namespace quorvane
