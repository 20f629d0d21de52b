// File dialogs: the kinds, the hand-off of answers between threads, and the tool
// backend against stub tools that record what they were given.

#include "app/file_dialog.h"
#include "app/platform_file_dialog.h"
#include "testing/imgui_headless.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace qh::ui {
namespace {

namespace fs = std::filesystem;

// Wraps the list of chosen files in a request tied to `slot` and hands it to
// on_file_dialog_result, as a dialog's answer would arrive. `files` is read as a null-terminated
// list; the tests also pass a list whose first entry is null, and a null list itself.
void answer(const std::shared_ptr<PendingDialogSlot>& slot, FileDialogKind kind,
            const char* const* files) {
    auto request = std::make_unique<FileDialogRequest>();
    request->kind = kind;
    request->slot = slot;
    on_file_dialog_result(std::move(request), files);
}

// Builds the two-entry list {path, null} that a dialog choosing one file answers with.
void answer_path(const std::shared_ptr<PendingDialogSlot>& slot, FileDialogKind kind,
                 const char* path) {
    const char* files[] = {path, nullptr};
    answer(slot, kind, files);
}

// Records each handler call as a pair of a label and the path it received, so a test can check
// which handler ran and with what path.
struct Taken {
    std::vector<std::pair<std::string, fs::path>> calls;
    PendingDialogHandlers handlers() {
        // Each handler captures `this`, so the Taken must outlive every use of the handlers it
        // returns; the tests keep it on the stack around each process_pending_dialog call.
        auto record = [this](const char* what) {
            return [this, what](const fs::path& path) { calls.emplace_back(what, path); };
        };
        // The four labels fill PendingDialogHandlers in the order of its fields; open_file is the
        // field reached by the "open" label, as the handler test further down sets it by name.
        return {record("open"), record("ember"), record("vdb"), record("preset")};
    }
};

// ---- Kinds ------------------------------------------------------------------------------

TEST(FileDialogKinds, FiltersAndDefaultNames) {
    const FileDialogSpec open = file_dialog_spec(FileDialogKind::open_any);
    EXPECT_TRUE(open.open);
    // Open-any offers seven filters: one combined entry covering every supported extension first,
    // and "*" last.
    ASSERT_EQ(open.filters.size(), 7u);
    EXPECT_STREQ(open.filters[0].name, "Supported Simulation Files");
    EXPECT_STREQ(open.filters[0].pattern, "ember;vdb;json;obj;glb;gltf;abc;hdr;exr");
    EXPECT_STREQ(open.filters[6].pattern, "*");
    const FileDialogSpec mesh = file_dialog_spec(FileDialogKind::import_mesh);
    EXPECT_TRUE(mesh.open);
    ASSERT_EQ(mesh.filters.size(), 2u);
    EXPECT_STREQ(mesh.filters[0].pattern, "obj;glb;gltf;abc");

    // The out-of-range kinds 5 and -3 are expected to get the same single filter and default name
    // as save_preset.
    const struct { FileDialogKind kind; const char* filter; const char* name; } saves[] = {
        {FileDialogKind::export_ember, "VivivAzi Project (*.ember)", "scene.ember"},
        {FileDialogKind::export_vdb, "OpenVDB Volume (*.vdb)", "quellhaven_volume.vdb"},
        {FileDialogKind::save_preset, "Quellhaven Scene (*.json)", "quellhaven_scene.json"},
        {static_cast<FileDialogKind>(5), "Quellhaven Scene (*.json)", "quellhaven_scene.json"},
        {static_cast<FileDialogKind>(-3), "Quellhaven Scene (*.json)", "quellhaven_scene.json"},
    };
    // Every save kind offers exactly one filter and a default file name, and is not an open
    // dialog.
    for (const auto& s : saves) {
        const FileDialogSpec spec = file_dialog_spec(s.kind);
        EXPECT_FALSE(spec.open);
        ASSERT_EQ(spec.filters.size(), 1u);
        EXPECT_STREQ(spec.filters[0].name, s.filter);
        EXPECT_STREQ(spec.default_name, s.name);
    }
}

// ---- Hand-off ------------------------------------------------------------------------------

TEST(FileDialogHandOff, KindsReachTheirHandlersWithDefaultExtensions) {
    // The default extension is added only when the typed path has none: "look" becomes
    // "look.json", while "look.txt" and "scene.EMBER" are kept as typed. Open kinds get nothing
    // added, and the unknown kind 5 reaches no handler.
    const struct {
        FileDialogKind kind;
        const char* path;
        const char* handler;  // null: nothing is called
        const char* final_path;
    } cases[] = {
        {FileDialogKind::save_preset, "look", "preset", "look.json"},
        {FileDialogKind::save_preset, "look.txt", "preset", "look.txt"},
        {FileDialogKind::export_vdb, "/tmp/cloud", "vdb", "/tmp/cloud.vdb"},
        {FileDialogKind::export_ember, "scene.EMBER", "ember", "scene.EMBER"},
        {FileDialogKind::export_ember, "my scene", "ember", "my scene.ember"},
        {FileDialogKind::open_any, "a/b.vdb", "open", "a/b.vdb"},
        {FileDialogKind::import_mesh, "mesh", "open", "mesh"},
        {static_cast<FileDialogKind>(5), "whatever", nullptr, ""},
    };
    // Each case gets a fresh slot so an answer from one case cannot leak into the next.
    for (const auto& c : cases) {
        auto slot = std::make_shared<PendingDialogSlot>();
        answer_path(slot, c.kind, c.path);
        Taken taken;
        process_pending_dialog(*slot, taken.handlers());
        if (c.handler == nullptr) {
            EXPECT_TRUE(taken.calls.empty()) << c.path;
        } else {
            ASSERT_EQ(taken.calls.size(), 1u) << c.path;
            EXPECT_EQ(taken.calls[0].first, c.handler);
            EXPECT_EQ(taken.calls[0].second, fs::path(c.final_path));
        }
        // Processing empties the slot (kind 0, empty path) whether or not a handler ran, including
        // for the unknown kind.
        EXPECT_EQ(slot->kind, 0);
        EXPECT_TRUE(slot->path.empty());
    }
}

// All five answers are posted from another thread, and join waits for them, so processing sees
// only the final state of the slot. The second answer replaces the first. The empty path, the list
// starting with null and the null list each leave that second answer in place.
TEST(FileDialogHandOff, LaterAnswerWinsAndEmptyCancelledOrFailedLeaveTheSlot) {
    auto slot = std::make_shared<PendingDialogSlot>();
    std::thread dialogs([slot] {
        answer_path(slot, FileDialogKind::export_vdb, "first");
        answer_path(slot, FileDialogKind::save_preset, "second");
        answer_path(slot, FileDialogKind::open_any, "");       // empty first path
        const char* cancelled[] = {nullptr};
        answer(slot, FileDialogKind::open_any, cancelled);      // cancelled
        answer(slot, FileDialogKind::open_any, nullptr);        // failed
    });
    dialogs.join();
    Taken taken;
    process_pending_dialog(*slot, taken.handlers());
    ASSERT_EQ(taken.calls.size(), 1u);
    EXPECT_EQ(taken.calls[0].first, "preset");
    // "second" was posted as save_preset, so it reaches the preset handler with .json added.
    EXPECT_EQ(taken.calls[0].second, fs::path("second.json"));
    // Nothing waits any more.
    process_pending_dialog(*slot, taken.handlers());
    // Still one call: the first processing cleared the slot, so the second one finds nothing.
    EXPECT_EQ(taken.calls.size(), 1u);
}

// Checks that the slot can take a new answer while a handler runs, and that an answer arriving
// after its owner has gone only releases memory.
TEST(FileDialogHandOff, AHandlerMayPostANewAnswerAndAnOrphanedAnswerIsHarmless) {
    auto slot = std::make_shared<PendingDialogSlot>();
    answer_path(slot, FileDialogKind::open_any, "scene.ember");
    int opened = 0;
    PendingDialogHandlers handlers;
    handlers.open_file = [&](const fs::path&) {
        ++opened;
        // The lock is not held here: answering from inside a handler cannot deadlock.
        answer_path(slot, FileDialogKind::save_preset, "next");
    };
    // The open handler posts a save_preset answer into the same slot. It is still there
    // afterwards, so processing does not clear the slot after calling the handler.
    process_pending_dialog(*slot, handlers);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(slot->kind, static_cast<int32_t>(FileDialogKind::save_preset));

    // The owner lets go of its slot while a dialog is still out; the late answer
    // writes into the request's own reference.
    auto request = std::make_unique<FileDialogRequest>();
    // The request holds its own shared reference to the slot, which keeps the slot alive after the
    // test drops `slot`.
    request->kind = FileDialogKind::export_vdb;
    request->slot = slot;
    std::weak_ptr<PendingDialogSlot> watch = slot;
    slot.reset();
    // The request is now the only owner, so the slot still exists.
    EXPECT_FALSE(watch.expired());
    // The request is moved into the thread and then into on_file_dialog_result, which takes
    // ownership.
    std::thread late([request = std::move(request)]() mutable {
        const char* files[] = {"late.vdb", nullptr};
        on_file_dialog_result(std::move(request), files);
    });
    late.join();
    // Once the answer has been handled and the request destroyed, the last reference is gone and
    // the slot is freed. Nothing here processes the late answer.
    EXPECT_TRUE(watch.expired());
}

// ---- Backends ------------------------------------------------------------------------------

class FileDialogTools : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests never share stub scripts or answer files.
    void SetUp() override {
        folder = fs::temp_directory_path() / ("qh_dialog_tools_" + std::to_string(::getpid()) +
                                              "_" +
                                              ::testing::UnitTest::GetInstance()
                                                  ->current_test_info()
                                                  ->name());
        // Clears leftovers of an earlier run with the same pid and name before the bin folder is
        // made.
        fs::remove_all(folder);
        fs::create_directories(folder / "bin");
    }
    void TearDown() override { fs::remove_all(folder); }

    // A stub tool: records its arguments one per line, prints answer.txt and exits
    // with the status in status.txt. With sleep.txt it first sleeps that many seconds
    // in a child (with ignore_term.txt ignoring SIGTERM, with own_session.txt in a
    // session of its own that a signal to the tool's group does not reach) and writes
    // its own pid and the child's to pids.txt.
    void make_stub(const char* name) {
        // The script finds its data folder from its own location (bin/..), so each fixture's stubs
        // read only that fixture's answer, status and marker files.
        const fs::path script = folder / "bin" / name;
        std::ofstream(script) << "#!/bin/sh\n"
                                 "dir=$(dirname \"$0\")/..\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args.txt\"\n"
                                 "if [ -f \"$dir/ignore_term.txt\" ]; then trap '' TERM; fi\n"
                                 "if [ -f \"$dir/sleep.txt\" ]; then\n"
                                 "  if [ -f \"$dir/own_session.txt\" ]; then\n"
                                 "    setsid sleep \"$(cat \"$dir/sleep.txt\")\" &\n"
                                 "  else\n"
                                 "    sleep \"$(cat \"$dir/sleep.txt\")\" &\n"
                                 "  fi\n"
                                 "  echo $$ $! > \"$dir/pids.tmp\"; mv \"$dir/pids.tmp\" \"$dir/pids.txt\"\n"
                                 "  wait\n"
                                 "fi\n"
                                 "cat \"$dir/answer.txt\" 2>/dev/null\n"
                                 "exit $(cat \"$dir/status.txt\" 2>/dev/null || echo 0)\n";
        // Without the execute bit the backend could not run the stub.
        fs::permissions(script, fs::perms::owner_all);
    }
    // The answer is written in binary mode, so its bytes, including newlines and non-ASCII bytes,
    // reach the tool's output unchanged.
    void set_answer(const std::string& text, int status) {
        std::ofstream(folder / "answer.txt", std::ios::binary) << text;
        std::ofstream(folder / "status.txt") << status;
    }
    // The stub prints each argument on its own line, so the list read back here has one element
    // per argument, as long as no argument itself holds a newline.
    std::vector<std::string> recorded_args() {
        std::vector<std::string> args;
        std::ifstream file(folder / "args.txt");
        for (std::string line; std::getline(file, line);) args.push_back(line);
        return args;
    }
    // Shows one dialog and waits until its tool has ended.
    void show_and_wait(FileDialogService& service, FileDialogKind kind) {
        // Waits up to 500 polls of 10 ms, about 5 s, for the background tool to finish. The assert
        // then fails the test, rather than letting it hang, if the tool is still running.
        service.show(window(), kind);
        for (int i = 0; i < 500 && service.running_dialog_count() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(service.running_dialog_count(), 0u);
    }
    // The service never looks inside the window; any non-null handle will do.
    SDL_Window* window() { return reinterpret_cast<SDL_Window*>(&window_stand_in); }

    // The fixture's private working folder, removed again in TearDown.
    fs::path folder;
    int window_stand_in = 0;
};

// An empty bin folder gives the in-window prompt. A PATH entry that is not an absolute folder
// ("relative") does not stop the search from finding kdialog in the next entry. Once both stubs
// are present zenity is chosen, and the empty first entry of ":bin:/usr/bin" is passed over.
TEST_F(FileDialogTools, BackendChoiceFollowsPath) {
    const std::string bin = (folder / "bin").string();
    EXPECT_EQ(choose_file_dialog_backend(bin.c_str()).kind, FileDialogBackendKind::in_window);
    make_stub("kdialog");
    const FileDialogBackend kde = choose_file_dialog_backend(("relative:" + bin).c_str());
    EXPECT_EQ(kde.kind, FileDialogBackendKind::kdialog);
    EXPECT_EQ(kde.tool, folder / "bin" / "kdialog");
    make_stub("zenity");
    EXPECT_EQ(choose_file_dialog_backend((":" + bin + ":/usr/bin").c_str()).kind,
              FileDialogBackendKind::zenity);
    EXPECT_EQ(choose_file_dialog_backend(nullptr).kind, FileDialogBackendKind::in_window);
    // A folder of the tool's name is not a tool.
    fs::create_directories(folder / "dirs" / "zenity");
    // find_executable_on_path returns an empty path when the only match is a directory.
    EXPECT_TRUE(find_executable_on_path("zenity", (folder / "dirs").c_str()).empty());
}

TEST_F(FileDialogTools, ZenityArgumentsForOpenAndSave) {
    make_stub("zenity");
    FileDialogService service;
    // Sets the backend directly, so the test does not depend on PATH.
    service.set_backend({FileDialogBackendKind::zenity, folder / "bin" / "zenity"});
    set_answer("/data/scene.ember\n", 0);
    // The answer.txt written here serves both dialogs in this test.
    show_and_wait(service, FileDialogKind::import_mesh);
    // An open dialog gets no --save or --filename. Each filter becomes a "name | patterns"
    // argument, with the patterns separated by spaces.
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{"--file-selection", "--title=Open File",
                                        "--file-filter=3D / Animated Mesh | *.obj *.glb *.gltf *.abc",
                                        "--file-filter=All Files | *"}));
    show_and_wait(service, FileDialogKind::export_vdb);
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{"--file-selection", "--title=Save File", "--save",
                                        "--filename=quellhaven_volume.vdb",
                                        "--file-filter=OpenVDB Volume | *.vdb"}));
    // The answer of the later export_vdb dialog replaced the earlier one in the slot. The path is
    // the tool's first output line without its newline.
    EXPECT_EQ(service.slot()->kind, static_cast<int32_t>(FileDialogKind::export_vdb));
    EXPECT_EQ(service.slot()->path, fs::path("/data/scene.ember"));
}

TEST_F(FileDialogTools, KdialogArguments) {
    const std::vector<std::string> open =
        dialog_tool_arguments(FileDialogBackendKind::kdialog, file_dialog_spec(FileDialogKind::import_mesh));
    // kdialog takes the starting folder "." for an open dialog, and the filters as one argument
    // with one "name (patterns)" line per filter.
    EXPECT_EQ(open, (std::vector<std::string>{
                        "--getopenfilename", ".",
                        "3D / Animated Mesh (*.obj *.glb *.gltf *.abc)\nAll Files (*)", "--title",
                        "Open File"}));
    const std::vector<std::string> save =
        dialog_tool_arguments(FileDialogBackendKind::kdialog, file_dialog_spec(FileDialogKind::export_ember));
    // For a save dialog, the default file name takes the place of the starting folder.
    EXPECT_EQ(save, (std::vector<std::string>{"--getsavefilename", "scene.ember",
                                              "VivivAzi Project (*.ember)", "--title",
                                              "Save File"}));
}

TEST_F(FileDialogTools, AnswersComeBackByteForByteAndNothingInThemRuns) {
    make_stub("zenity");
    FileDialogService service;
    service.set_backend({FileDialogBackendKind::zenity, folder / "bin" / "zenity"});
    const std::string marker = (folder / "pwned").string();
    // The answer holds quotes, $( ) and backquotes, a semicolon and non-ASCII bytes. Any shell
    // evaluation of the answer would run touch and create the marker file.
    const std::string hostile = folder.string() + "/my \"odd\" 'scene' $(touch " + marker +
                                ") `touch " + marker + "` ; rm -rf x \xC3\xA9t\xC3\xA9.ember";
    set_answer(hostile + "\nsecond line ignored\n", 0);
    show_and_wait(service, FileDialogKind::open_any);
    // Only the first line is taken, and it comes back exactly, byte for byte.
    EXPECT_EQ(service.slot()->path.string(), hostile);
    EXPECT_FALSE(fs::exists(marker));

    // A tool that exits with another status, or prints nothing, is a cancel.
    Taken taken;
    // Clears the slot, so the checks below start from an empty slot.
    process_pending_dialog(*service.slot(), taken.handlers());
    // A non-zero exit status discards a valid-looking path.
    set_answer("/data/ignored.vdb\n", 1);
    show_and_wait(service, FileDialogKind::open_any);
    set_answer("", 0);
    show_and_wait(service, FileDialogKind::open_any);
    // Neither the failed exit nor the empty output put anything into the slot.
    EXPECT_EQ(service.slot()->kind, 0);
}

TEST_F(FileDialogTools, CancelAllEndsARunningToolQuicklyAndDropsItsAnswer) {
    make_stub("zenity");
    // Makes each stub sleep 30 s in a child before answering, so both dialogs are still running
    // when cancel_all is called.
    std::ofstream(folder / "sleep.txt") << "30";
    set_answer("/data/late.vdb\n", 0);
    FileDialogService service;
    service.set_backend({FileDialogBackendKind::zenity, folder / "bin" / "zenity"});
    service.show(window(), FileDialogKind::export_vdb);
    service.show(window(), FileDialogKind::open_any);
    // Both stubs write the same pids.txt, so this wait only shows that at least one tool has
    // reached its sleep.
    for (int i = 0; i < 200 && !fs::exists(folder / "pids.txt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(service.running_dialog_count(), 2u);
    const auto start = std::chrono::steady_clock::now();
    service.cancel_all();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // cancel_all must return long before the 30 s sleep would end; the late answer must not reach
    // the slot either.
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(service.running_dialog_count(), 0u);
    EXPECT_EQ(service.slot()->kind, 0);
}

// True while `pid` runs (a zombie no longer counts).
bool process_running(pid_t pid) {
    // The state letter follows the last ')' in the stat line. rfind is used because the command
    // name in parentheses may itself contain ')'. A missing file means the process no longer
    // exists.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Tools that do not end on SIGTERM hold up neither cancel_all nor shutdown.
TEST_F(FileDialogTools, CancelAllReturnsWithinASecondWhateverTheToolDoes) {
    // In both cases the tool ignores SIGTERM. In the second, its sleeping child also runs in a
    // session of its own.
    const struct {
        const char* what;
        bool ignore_term;
        bool own_session;
    } cases[] = {
        {"ignores SIGTERM", true, false},
        {"ignores SIGTERM, its child holds the output in a session of its own", true, true},
    };
    make_stub("zenity");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the marker files of the previous case, so each case sets only its own flags and
        // waits for a fresh pids.txt.
        for (const char* file : {"pids.txt", "ignore_term.txt", "own_session.txt"}) fs::remove(folder / file);
        std::ofstream(folder / "sleep.txt") << "100";
        if (c.ignore_term) std::ofstream(folder / "ignore_term.txt") << "1";
        if (c.own_session) std::ofstream(folder / "own_session.txt") << "1";
        set_answer("/data/late.vdb\n", 0);
        // A new service for each case, so no tool or answer carries over between cases.
        FileDialogService service;
        service.set_backend({FileDialogBackendKind::zenity, folder / "bin" / "zenity"});
        service.show(window(), FileDialogKind::open_any);
        // Waits up to 3 s for the stub to write its pid and its child's pid.
        for (int i = 0; i < 300 && !fs::exists(folder / "pids.txt"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_t tool = 0, child = 0;
        std::ifstream(folder / "pids.txt") >> tool >> child;
        ASSERT_GT(tool, 0);
        ASSERT_GT(child, 0);

        const auto start = std::chrono::steady_clock::now();
        service.cancel_all();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The limit here is 1.5 s, looser than the 1 s in the comment above the test.
        EXPECT_LT(seconds, 1.5);
        // The tool itself must be gone even though it ignores SIGTERM.
        EXPECT_FALSE(process_running(tool));
        if (c.own_session) {
            ::kill(child, SIGKILL);  // out of the tool's reach by design; not ours to leave
        } else {
            // The child is given up to another second to end after its tool has gone.
            for (int i = 0; i < 100 && process_running(child); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(process_running(child));
        }
        EXPECT_EQ(service.running_dialog_count(), 0u);
        // No answer was taken from the cancelled tool.
        EXPECT_EQ(service.slot()->kind, 0);
    }
}

// An answer longer than any path is a cancel with a warning, never cut into a path.
TEST_F(FileDialogTools, AnswerLongerThanThePathLimitIsACancel) {
    make_stub("zenity");
    FileDialogService service;
    service.set_backend({FileDialogBackendKind::zenity, folder / "bin" / "zenity"});
    const struct {
        size_t length;
        bool taken;
    } cases[] = {{kDialogAnswerLimit, true}, {kDialogAnswerLimit + 1, false}, {70000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // "/" plus length-1 letters makes the path exactly `length` bytes long, not counting the
        // newline.
        const std::string path = "/" + std::string(c.length - 1, 'p');
        set_answer(path + "\nsecond line\n", 0);
        ::testing::internal::CaptureStderr();
        show_and_wait(service, FileDialogKind::open_any);
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (c.taken) {
            EXPECT_EQ(service.slot()->path.string(), path);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(service.slot()->kind, 0);
            // The expected warning gives the limit as 65536 bytes.
            EXPECT_NE(log.find("[WARN ] [UI] The file dialog answered with a path longer than 65536 bytes"),
                      std::string::npos)
                << log;
        }
        // Clears the slot after each case, so the next case's check of kind 0 is not confused by
        // an earlier answer.
        Taken taken;
        process_pending_dialog(*service.slot(), taken.handlers());
    }
}

// Drives the in-window prompt through its own calls, without drawing it.
TEST(FileDialogPrompt, AnswersAndCancelsThroughTheSlot) {
    FileDialogService service;
    service.set_backend({FileDialogBackendKind::in_window, {}});
    int window_stand_in = 0;
    SDL_Window* window = reinterpret_cast<SDL_Window*>(&window_stand_in);

    // A null window, or the kind none, opens no prompt.
    service.show(nullptr, FileDialogKind::open_any);
    EXPECT_FALSE(service.prompt().open);
    service.show(window, FileDialogKind::none);
    EXPECT_FALSE(service.prompt().open);

    // A save prompt starts with the kind's default name and shows its filter text.
    service.show(window, FileDialogKind::export_ember);
    ASSERT_TRUE(service.prompt().open);
    EXPECT_TRUE(service.prompt().save);
    EXPECT_EQ(service.prompt().path, "scene.ember");
    EXPECT_EQ(service.prompt().filters_text, "VivivAzi Project (*.ember)");
    // The answer goes through the slot like a tool's answer, so "/work/out" gets .ember added when
    // it is handled.
    service.answer_prompt("/work/out");
    EXPECT_FALSE(service.prompt().open);
    Taken taken;
    process_pending_dialog(*service.slot(), taken.handlers());
    ASSERT_EQ(taken.calls.size(), 1u);
    EXPECT_EQ(taken.calls[0].second, fs::path("/work/out.ember"));

    // An open prompt starts empty and is not a save prompt.
    service.show(window, FileDialogKind::open_any);
    EXPECT_FALSE(service.prompt().save);
    EXPECT_EQ(service.prompt().path, "");
    // Cancelling closes the prompt and posts nothing, so no new call is recorded.
    service.cancel_prompt();
    EXPECT_FALSE(service.prompt().open);
    process_pending_dialog(*service.slot(), taken.handlers());
    EXPECT_EQ(taken.calls.size(), 1u);
}

// Draws the prompt in a headless ImGui context and feeds it text and keys, as the window would.
TEST(FileDialogPrompt, TypedPathAndEnterAnswerEscapeCancels) {
    testing_support::ImGuiHeadless ui;
    FileDialogService service;
    service.set_backend({FileDialogBackendKind::in_window, {}});
    int window_stand_in = 0;
    SDL_Window* window = reinterpret_cast<SDL_Window*>(&window_stand_in);

    service.show(window, FileDialogKind::open_any);
    // A few frames are drawn before typing, so the prompt is on screen and ready for input.
    for (int i = 0; i < 3; ++i) ui.frame([&] { service.draw_prompt(); });
    ui.text("/data/smoke.vdb");
    ui.frame([&] { service.draw_prompt(); });
    EXPECT_EQ(service.prompt().path, "/data/smoke.vdb");
    // Enter is pressed on one frame and released on the next, like a real key tap.
    ui.key(kKeyEnter, true);
    ui.frame([&] { service.draw_prompt(); });
    ui.key(kKeyEnter, false);
    ui.frame([&] { service.draw_prompt(); });
    EXPECT_FALSE(service.prompt().open);
    Taken taken;
    process_pending_dialog(*service.slot(), taken.handlers());
    ASSERT_EQ(taken.calls.size(), 1u);
    EXPECT_EQ(taken.calls[0].first, "open");
    EXPECT_EQ(taken.calls[0].second, fs::path("/data/smoke.vdb"));

    // The save prompt shows the default name after it has been drawn.
    service.show(window, FileDialogKind::save_preset);
    for (int i = 0; i < 3; ++i) ui.frame([&] { service.draw_prompt(); });
    EXPECT_EQ(service.prompt().path, "quellhaven_scene.json");
    // Escape closes the prompt and answers nothing, so the count stays at one.
    ui.key(kKeyEscape, true);
    ui.frame([&] { service.draw_prompt(); });
    ui.key(kKeyEscape, false);
    ui.frame([&] { service.draw_prompt(); });
    EXPECT_FALSE(service.prompt().open);
    process_pending_dialog(*service.slot(), taken.handlers());
    EXPECT_EQ(taken.calls.size(), 1u);
}

// Each time the prompt opens its default text is selected, so what is typed
// replaces it: two saves, an open and both exports in one run, typed and entered
// as the window sends them, right after the prompt appeared (the text, then an
// Enter tap that comes and goes between two frames, as after a slow frame).
TEST(FileDialogPrompt, EveryOpeningTakesTheTypedNameWhole) {
    // The typed text and a complete Enter press and release are all queued before the next frame.
    // This is the case where a tap starts and ends within one slow frame.
    testing_support::ImGuiHeadless ui;
    FileDialogService service;
    service.set_backend({FileDialogBackendKind::in_window, {}});
    int window_stand_in = 0;
    SDL_Window* window = reinterpret_cast<SDL_Window*>(&window_stand_in);
    const struct {
        FileDialogKind kind;
        const char* typed;
        const char* handler;
        const char* path;
    } rows[] = {
        {FileDialogKind::save_preset, "gxb1.json", "preset", "gxb1.json"},
        {FileDialogKind::save_preset, "b2.json", "preset", "b2.json"},
        {FileDialogKind::open_any, "look.json", "open", "look.json"},
        {FileDialogKind::export_vdb, "smoke", "vdb", "smoke.vdb"},
        {FileDialogKind::export_ember, "shot.ember", "ember", "shot.ember"},
        {FileDialogKind::save_preset, "c", "preset", "c.json"},
    };
    // A single Taken records calls across all rows, so the final count shows that each opening
    // produced exactly one call.
    Taken taken;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        service.show(window, row.kind);
        // One frame draws the new prompt before its input arrives.
        ui.frame([&] { service.draw_prompt(); });
        ui.sdl_event(testing_support::ImGuiHeadless::text_event(row.typed));
        ui.sdl_event(testing_support::ImGuiHeadless::key_event(kKeyEnter, true));
        ui.sdl_event(testing_support::ImGuiHeadless::key_event(kKeyEnter, false));
        // Three frames give the prompt time to take the text and the Enter, then close.
        for (int i = 0; i < 3; ++i) ui.frame([&] { service.draw_prompt(); });
        EXPECT_FALSE(service.prompt().open);
        process_pending_dialog(*service.slot(), taken.handlers());
        ASSERT_FALSE(taken.calls.empty());
        // The typed name replaced the selected default instead of being added to it: "c" becomes
        // "c.json" and not the default name plus "c".
        EXPECT_EQ(taken.calls.back().first, row.handler);
        EXPECT_EQ(taken.calls.back().second, fs::path(row.path));
    }
    // Six rows, six calls: no opening was lost and none answered twice.
    EXPECT_EQ(taken.calls.size(), std::size(rows));
}

}  // namespace
}  // namespace qh::ui
