// Entry of the workspace program: the command line picks exactly one mode.

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/vulkan_selftest.h"
#include "core/log.h"

namespace {

// Modes that need the application object, which this build does not hold yet.
int mode_not_available(const char* mode) {
    QH_LOG_ERROR("App", "The %s mode is not available in this build yet.", mode);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative argc gives an empty list instead of a reversed range.
    const std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
    const qh::ui::CommandLineResult parsed = qh::ui::parse_command_line(args);
    const qh::ui::CommandLineOptions& options = parsed.options;

    // Exit carries the parser's own output, such as help or an error, and its exit code.
    switch (parsed.mode) {
        case qh::ui::ProgramMode::Exit:
            std::fputs(parsed.out_text.c_str(), stdout);
            std::fputs(parsed.err_text.c_str(), stderr);
            return parsed.exit_code;
        case qh::ui::ProgramMode::SelfTest:
            // The self-test's return value becomes the process status.
            return qh::ui::run_vulkan_selftest();
        case qh::ui::ProgramMode::RenderOffline:
            return mode_not_available("--render-offline");
        case qh::ui::ProgramMode::CaptureUi:
            return mode_not_available("--capture-ui");
        case qh::ui::ProgramMode::CaptureDemo:
            return mode_not_available("--capture-demo");
        case qh::ui::ProgramMode::Run:
            // The smoke options are checked in order, so --smoke-liquid wins over --smoke-gui.
            if (options.smoke_liquid) return mode_not_available("--smoke-liquid");
            if (options.smoke_gui) return mode_not_available("--smoke-gui");
            return mode_not_available("interactive");
    }
    // Reached only for a mode value that none of the cases above names.
    return 1;
}
