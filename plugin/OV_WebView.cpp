/*
 * Runs the page in a helper process and embeds that process's window here. The first time the
 * component has a peer, startHelper() spawns the helper with two pipes; readWindowId() then
 * collects the window id from its output and creates the embedding component. stopHelper() undoes
 * all of this from the destructor. `started` is never cleared, so a component tries to start its
 * helper only once, even if that attempt fails.
 */
#include "OV_WebView.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace OV
{
namespace
{
// Waits up to `ms` for the helper to end; true when it was reaped.
bool reap(pid_t pid, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Exists only for its address, which lets findHelper() ask which binary contains it. Inside a
// plug-in, the path of the running executable would be the host's.
void markerFunction() {}
} // namespace

WebView::WebView(juce::File h, juce::String a) : helper(std::move(h)), address(std::move(a))
{
    setOpaque(false);
}

WebView::~WebView()
{
    stopHelper();
}

juce::File WebView::findHelper()
{
    // The shared object (or program) this code was loaded from.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&markerFunction), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(info.dli_fname)).getSiblingFile(helperName);
}

void WebView::parentHierarchyChanged()
{
    if (!started && getPeer() != nullptr)
        startHelper();
}

void WebView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds(getLocalBounds());
}

void WebView::startHelper()
{
    started = true;
    if (!helper.existsAsFile() || address.isEmpty())
        return;

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the helper. If it inherited the write end of its
    // own stdin, closing ours would never signal end of input.
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry the close-on-exec flag, so stdin and stdout survive
    // the exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    const std::string program = helper.getFullPathName().toStdString();
    const std::string page = address.toStdString();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(page.c_str()), nullptr};
    // Spawned from the message thread: the helper's parent-death signal follows this thread.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The helper's ends are closed here so that its exit can be seen as end of file on
    // `fromHelper`.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        // stopHelper() acts on any positive pid, so a failed spawn must not leave one behind.
        pid = -1;
        close(in[1]);
        close(out[0]);
        return;
    }
    toHelper = in[1];
    fromHelper = out[0];
    // readWindowId() reads until nothing is left; on a blocking pipe that last read would stall
    // the message thread.
    fcntl(fromHelper, F_SETFL, fcntl(fromHelper, F_GETFL) | O_NONBLOCK);
    juce::LinuxEventLoop::registerFdCallback(fromHelper, [this](int) { readWindowId(); });
}

void WebView::readWindowId()
{
    char buffer[64];
    for (;;) {
        const ssize_t n = read(fromHelper, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            if (received.size() > 64)
                break; // not a window id
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        if (!ended && received.find('\n') == std::string::npos)
            return; // more to come
        break;
    }
    juce::LinuxEventLoop::unregisterFdCallback(fromHelper);
    // The id is the decimal text before the first newline: "4194311\n" gives 4194311. If the
    // output ended without a newline, everything received is used.
    const auto line = received.substr(0, received.find('\n'));
    char* end = nullptr;
    const unsigned long id = std::strtoul(line.c_str(), &end, 10);
    if (id == 0 || end == line.c_str() || embedded != nullptr)
        return;
    // The flags let the embedded window take keyboard focus but not resize this component.
    embedded = std::make_unique<juce::XEmbedComponent>(id, true, false);
    addAndMakeVisible(*embedded);
    // It starts at the plug window's own size; ours follows.
    embedded->setBounds(getLocalBounds());
}

void WebView::stopHelper()
{
    if (fromHelper >= 0) {
        // Unregistered before closing, so the loop never watches a closed descriptor or calls back
        // into a destroyed component.
        juce::LinuxEventLoop::unregisterFdCallback(fromHelper);
        close(fromHelper);
        fromHelper = -1;
    }
    embedded.reset();
    if (toHelper >= 0) {
        // End of its input tells the helper to quit.
        close(toHelper);
        toHelper = -1;
    }
    if (pid > 0) {
        // Escalates from waiting to SIGTERM to SIGKILL, blocking the caller for about two seconds
        // at worst.
        if (!reap(pid, 500)) {
            kill(pid, SIGTERM);
            if (!reap(pid, 500)) {
                kill(pid, SIGKILL);
                reap(pid, 1000);
            }
        }
        pid = -1;
    }
}
} // namespace OV
