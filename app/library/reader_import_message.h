#pragma once

#include <exception>
#include <string>

namespace quorvane {

// The text the library screen shows for any failure of loading, importing or removing:
// a format failure's own message, any other failure's full text form, and a missing
// companion file turned into advice.
std::string readerImportMessage(std::exception_ptr failure);

}  // namespace quorvane
