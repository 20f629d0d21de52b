#pragma once
// A shell started the way the automated modes start it, on the software driver
// under the validation layer (its messages fail the running test), with the
// settings folder pointed at a scratch folder so no user file is read or written.
//
//     StartedShell started;                 // skips the test without an X display
//     if (!started.start(true, false)) ...  // init; shutdown follows in the destructor
//     started.shell.create_viewport_targets(64, 64);

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_shell.h"
#include "app/file_dialog.h"
#include "testing/display.h"
#include "testing/gpu_test_context.h"
#include "testing/scratch_dir.h"

namespace qh::ui::testing_support {

inline bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// Points APPDATA at a scratch folder for the life of the object.
class ScratchSettingsFolder {
public:
    ScratchSettingsFolder() : dir_("appdata") {
        if (const char* old = std::getenv("APPDATA")) old_ = std::make_unique<std::string>(old);
        ::setenv("APPDATA", dir_.path.c_str(), 1);
    }
    ~ScratchSettingsFolder() {
        if (old_) {
            ::setenv("APPDATA", old_->c_str(), 1);
        } else {
            ::unsetenv("APPDATA");
        }
    }
    ScratchSettingsFolder(const ScratchSettingsFolder&) = delete;
    ScratchSettingsFolder& operator=(const ScratchSettingsFolder&) = delete;

    std::filesystem::path settings_file() const { return dir_.path / "Quellhaven" / "settings.json"; }
    const std::filesystem::path& path() const { return dir_.path; }

private:
    test_support::ScratchDir dir_;
    std::unique_ptr<std::string> old_;
};

// Starts the shells of its life on `bricks` bricks per axis over the default box
// (QUELLHAVEN_DOMAIN_BRICKS), for tests that check what a panel or an action does
// with the solvers' results rather than the solvers at full size.
class ScopedDomainBricks {
public:
    explicit ScopedDomainBricks(unsigned bricks) {
        if (const char* old = std::getenv(kName)) old_ = std::make_unique<std::string>(old);
        ::setenv(kName, std::to_string(bricks).c_str(), 1);
    }
    ~ScopedDomainBricks() {
        if (old_) {
            ::setenv(kName, old_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }
    ScopedDomainBricks(const ScopedDomainBricks&) = delete;
    ScopedDomainBricks& operator=(const ScopedDomainBricks&) = delete;

private:
    static constexpr const char* kName = "QUELLHAVEN_DOMAIN_BRICKS";
    std::unique_ptr<std::string> old_;
};

// Start-up hooks for a validated run: the shell's context reports to the test.
// (QH_TEST_VALIDATION=0 starts without the layer, as for the shared test context.)
inline void validate_startup(AppShell& shell) {
    shell.startup_test_hooks.validation = rhi::testing_support::validated_context_desc().enable_validation;
    shell.startup_test_hooks.debug_callback = rhi::testing_support::test_validation_callback;
}

struct StartedShell {
    ScratchSettingsFolder settings_folder;
    AppShell shell;
    bool started = false;

    StartedShell() { validate_startup(shell); }
    ~StartedShell() { shell.shutdown(); }
    StartedShell(const StartedShell&) = delete;
    StartedShell& operator=(const StartedShell&) = delete;

    bool start(bool automated, bool liquid) {
        started = shell.init(automated, liquid);
        rhi::testing_support::validation_state().layer_active = shell.vk.debug_messenger != VK_NULL_HANDLE;
        return started;
    }
};

// A shell without a device or window (automated, so no settings file is written),
// its settings folder a scratch folder: for the actions that need no GPU.
struct HostShell {
    ScratchSettingsFolder settings_folder;
    AppShell shell;
    HostShell() { shell.automated = true; }
};

// A file dialog of `kind` answering `path`, as SDL's callback delivers it; the
// shell's next process_pending_dialog takes it.
inline void park_dialog_answer(AppShell& shell, FileDialogKind kind, const std::filesystem::path& path) {
    auto request = std::make_unique<FileDialogRequest>();
    request->kind = kind;
    request->slot = shell.file_dialogs.slot();
    const std::string text = path.string();
    const char* files[] = {text.c_str(), nullptr};
    on_file_dialog_result(std::move(request), files);
}

}  // namespace qh::ui::testing_support
