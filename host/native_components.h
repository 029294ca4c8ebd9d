#pragma once

#include <memory>

#include "components/component_registry.h"

namespace quorvane::host {

// The native file picker: the desktop's own file chooser (through the portal when there is one).
std::shared_ptr<FilePicker> nativeFilePicker();

// The web view's native half for outside addresses: the system's default browser or mail
// application.
std::shared_ptr<LinkOpener> systemLinkOpener();

}  // namespace quorvane::host
