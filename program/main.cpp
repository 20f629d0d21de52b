// Entry of the workspace program: the command line picks exactly one mode.

#include <cstdio>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/command_line.h"
#include "app/vulkan_selftest.h"
#include "core/log.h"
#include "editor/editor_frame.h"

namespace {

// Hands the start-up choices of the command line to the application object.
void apply_start_options(const qh::ui::CommandLineOptions& options, qh::ui::AppShell& shell) {
    // The backend is taken only when it was given explicitly, and backend_from_command_line
    // records where it came from.
    if (options.backend_given) {
        shell.backend = options.backend;
        shell.backend_from_command_line = true;
    }
    // Empty paths leave the shell's own start-up values unchanged.
    if (!options.preset_path.empty()) shell.initial_preset = options.preset_path;
    if (!options.open_path.empty()) shell.initial_file = options.open_path;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is kept in args, and a non-positive argc gives an empty list rather than a reversed
    // range.
    const std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
    const qh::ui::CommandLineResult parsed = qh::ui::parse_command_line(args);
    const qh::ui::CommandLineOptions& options = parsed.options;

    // Exit and SelfTest return before any AppShell is built, so printing the parser's text and
    // running the self-test never install the editor.
    switch (parsed.mode) {
        case qh::ui::ProgramMode::Exit:
            std::fputs(parsed.out_text.c_str(), stdout);
            std::fputs(parsed.err_text.c_str(), stderr);
            return parsed.exit_code;
        case qh::ui::ProgramMode::SelfTest:
            return qh::ui::run_vulkan_selftest();
        default:
            break;
    }

    // Every other mode runs on the one application object.
    qh::ui::AppShell shell;
    qh::ui::install_editor(shell);
    apply_start_options(options, shell);
    // Exit and SelfTest are listed again only so that every mode is named; both were handled
    // above.
    switch (parsed.mode) {
        case qh::ui::ProgramMode::Exit:
        case qh::ui::ProgramMode::SelfTest:
            break;
        case qh::ui::ProgramMode::RenderOffline:
            return shell.render_offline_cli(options.offline_prefix, options.demo.scene, options.offline_frames,
                                            options.samples, options.offline_width(), options.offline_height());
        case qh::ui::ProgramMode::CaptureUi:
            return shell.capture_ui(options.capture_png_path, options.ui_view);
        case qh::ui::ProgramMode::CaptureDemo:
            return shell.capture_demo(options.demo);
        case qh::ui::ProgramMode::Run:
            return shell.run(options.automated(), options.liquid());
    }
    // Reached only for a mode value that none of the cases names.
    return 1;
}
