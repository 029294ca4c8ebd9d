/*
 * Keeps the platform components in two steps: the host stores its native halves, and App's
 * registrations then copy them into the slots that the accessors read. registerAppComponents
 * drives the second step on the one shared registry and reports each failure on its own. The host
 * therefore has to register before it is called.
 */
#include "components/component_registry.h"

#include "common/failures.h"

namespace quorvane {

ComponentRegistry& ComponentRegistry::shared() {
    static ComponentRegistry registry;
    return registry;
}

// Stores the picker without looking at it. A null one is refused only by registerFilePicker, and
// one stored after that call is not used until it is called again.
void ComponentRegistry::registerNativeFilePicker(std::shared_ptr<FilePicker> picker) {
    nativeFilePicker_ = std::move(picker);
}

void ComponentRegistry::registerNativeWebView(std::shared_ptr<LinkOpener> opener) {
    nativeWebView_ = std::move(opener);
}

void ComponentRegistry::registerFilePicker() {
    if (!nativeFilePicker_) throw PlatformFailure("the host registered no native file picker");
    filePicker_ = nativeFilePicker_;
}

void ComponentRegistry::registerWebView() {
    if (!nativeWebView_) throw PlatformFailure("the host registered no native web view");
    linkOpener_ = nativeWebView_;
}

void ComponentRegistry::registerDirectoryProvider(DirectoryProvider provider) {
    // An empty std::function tests false. Were it stored, supportDirectory would answer as if
    // nothing had been registered.
    if (!provider) throw PlatformFailure("no directory provider was given");
    directoryProvider_ = std::move(provider);
}

// The caller gets a reference and no share of ownership, so it should not be kept across clear()
// or a new registration.
FilePicker& ComponentRegistry::filePicker() const {
    if (!filePicker_) throw PlatformFailure("The file picker is not available in this build.");
    return *filePicker_;
}

LinkOpener& ComponentRegistry::linkOpener() const {
    if (!linkOpener_) throw PlatformFailure("Opening links is not available in this build.");
    return *linkOpener_;
}

// Gives nothing both when no provider is registered and when the provider finds no directory;
// unlike the accessors above, it does not throw for a missing registration.
std::optional<std::filesystem::path> ComponentRegistry::supportDirectory() const {
    if (!directoryProvider_) return std::nullopt;
    return directoryProvider_();
}

// Assigning a new registry empties the native halves as well, so the host has to register again
// before App can.
void ComponentRegistry::clear() { *this = ComponentRegistry(); }

namespace {

// Catching here, around a single registration, is what lets the next one run after a failure.
template <class Registration>
void registerOne(std::ostream& console, const char* component, Registration registration) {
    try {
        registration();
    } catch (const std::exception& failure) {
        console << "Quorvane Reader: the " << component
                << " component failed to register: " << failure.what()
                << ". The application may not work as expected until the " << component
                << " component is removed from the application's build." << std::endl;
    }
}

}  // namespace

void registerAppComponents(std::ostream& console, DirectoryProvider directories) {
    ComponentRegistry& registry = ComponentRegistry::shared();
    registerOne(console, "file picker", [&] { registry.registerFilePicker(); });
    registerOne(console, "web view", [&] { registry.registerWebView(); });
    // The provider is moved out of the parameter through a reference, which holds because
    // registerOne runs the lambda before it returns.
    registerOne(console, "directory provider",
                [&] { registry.registerDirectoryProvider(std::move(directories)); });
}

}  // namespace quorvane
