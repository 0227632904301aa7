// pomutaro-probe: an outside X client that starts a program and measures, as a user would
// see it, how fast its window appears, how fast a click puts text on the clipboard and how
// fast a keystroke shows. It watches the server only: window creation and mapping
// (SubstructureNotify on the root), exposure, drawing (DAMAGE), clipboard ownership
// (XFIXES), and it acts through XTEST. Every figure is printed in milliseconds.
//
//   pomutaro-probe start [--settle MS] -- PROGRAM [ARG...]
//       mapped exposed painted peak_rss_kib
//   pomutaro-probe copy --rounds N --expect1 FILE --expect3 FILE -- PROGRAM [ARG...]
//       one latency a line: XTEST click on the first or third copy button until this
//       client has read the expected text from the CLIPBOARD owner
//   pomutaro-probe xclip --rounds N --expect FILE
//       one latency a line: start of `xclip -i` until this client has read the text
//   pomutaro-probe keystroke --rounds N -- PROGRAM [ARG...]
//       one latency a line: XTEST key press of "x" at the end of the first slot until the
//       window has drawn the changed line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> ReplyPtr<Reply> own(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// Raised when a measurement cannot go on; main() reports it after every started
// program has been ended by its owner's destructor.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why) {
    throw Failure(why);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A started program: spawned at construction, its peak memory collected when it ends.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, int stdinFd = -1) {
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The program's output must not hold the pipe of whoever reads the probe's.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (stdinFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        started_ = Clock::now();
        const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            fail("cannot start " + argv[0] + ": " + std::strerror(error));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            finish(std::chrono::milliseconds(2000));
        }
    }

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }

    // Waits up to `patience` for the program to end, then kills it. Returns the peak
    // resident set size in KiB.
    long finish(std::chrono::milliseconds patience) {
        const auto deadline = Clock::now() + patience;
        while (!reaped_) {
            int status = 0;
            rusage usage{};
            const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
            if (done == pid_) {
                reaped_ = true;
                peakKib_ = usage.ru_maxrss;
                break;
            }
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                wait4(pid_, &status, 0, &usage);
                reaped_ = true;
                peakKib_ = usage.ru_maxrss;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return peakKib_;
    }

private:
    pid_t pid_ = 0;
    Clock::time_point started_;
    bool reaped_ = false;
    long peakKib_ = 0;
};

// One connection to the X server with the extensions the probe uses.
class Display {
public:
    Display() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            fail("cannot connect to the X display");
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        damageBase_ = extensionEventBase(&xcb_damage_id, "DAMAGE");
        fixesBase_ = extensionEventBase(&xcb_xfixes_id, "XFIXES");
        extensionEventBase(&xcb_test_id, "XTEST");
        own(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1),
                                           nullptr));
        own(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0),
                                           nullptr));
        const uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &rootEvents);
        own_ = xcb_generate_id(connection_);
        const uint32_t ownEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, own_, root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_EVENT_MASK,
                          &ownEvents);
        xcb_flush(connection_);
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display() { xcb_disconnect(connection_); }

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }
    xcb_window_t ownWindow() const { return own_; }
    uint8_t damageNotify() const { return damageBase_ + XCB_DAMAGE_NOTIFY; }
    uint8_t selectionOwnerNotify() const { return fixesBase_ + XCB_XFIXES_SELECTION_NOTIFY; }

    xcb_atom_t atom(const char* name) const {
        auto reply = own(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // Waits for the next event until `deadline`; none when the deadline passed.
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>
    nextEvent(Clock::time_point deadline) const {
        for (;;) {
            if (auto* event = xcb_poll_for_event(connection_)) {
                return {event, &std::free};
            }
            if (xcb_connection_has_error(connection_)) {
                fail("the X connection broke");
            }
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                return {nullptr, &std::free};
            }
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
            poll(&fd, 1, static_cast<int>(wait.count()));
        }
    }

private:
    uint8_t extensionEventBase(xcb_extension_t* extension, const char* name) {
        const auto* data = xcb_get_extension_data(connection_, extension);
        if (data == nullptr || data->present == 0) {
            fail(std::string("the X server lacks the ") + name + " extension");
        }
        return data->first_event;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t own_ = 0;
    uint8_t damageBase_ = 0;
    uint8_t fixesBase_ = 0;
};

uint8_t eventType(const xcb_generic_event_t* event) {
    return event->response_type & 0x7f;
}

std::optional<uint32_t> windowPid(const Display& x, xcb_window_t window) {
    static const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    auto reply = own(xcb_get_property_reply(
        x.connection(),
        xcb_get_property(x.connection(), 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) {
        return std::nullopt;
    }
    uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
    return pid;
}

// The top-level window of a started program, followed from its creation to its first
// drawing. Every top-level created while it waits is watched for exposure and drawing;
// the one that is mapped with the program's _NET_WM_PID is the program's window.
class ProgramWindow {
public:
    ProgramWindow(const Display& x, const Child& child) : x_(x), child_(child) {}
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;
    ~ProgramWindow() {
        for (const auto& [window, damage] : damages_) {
            xcb_damage_destroy(x_.connection(), damage);
        }
        xcb_flush(x_.connection());
    }

    // Follows events until the window has been mapped, exposed and drawn.
    void awaitFirstPaint(Clock::time_point deadline) {
        while (!painted_) {
            auto event = x_.nextEvent(deadline);
            if (!event) {
                fail("the program's window did not appear and draw in time");
            }
            handle(event.get(), Clock::now());
        }
    }

    // Handles one event; returns the damaged rectangle when the program's window drew.
    std::optional<xcb_rectangle_t> handle(const xcb_generic_event_t* event,
                                          Clock::time_point when) {
        const uint8_t type = eventType(event);
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (created->parent == x_.root() && created->override_redirect == 0) {
                watch(created->window);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (window_ == 0 && mapped->window == mapped->event &&
                damages_.contains(mapped->window) &&
                windowPid(x_, mapped->window) == static_cast<uint32_t>(child_.pid())) {
                window_ = mapped->window;
                mapped_ = when;
            }
        } else if (type == XCB_EXPOSE) {
            const auto* exposed = reinterpret_cast<const xcb_expose_event_t*>(event);
            if (exposed->window == window_ && !exposed_) {
                exposed_ = when;
            }
        } else if (type == x_.damageNotify()) {
            const auto* damaged = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            if (damaged->drawable == window_ && window_ != 0) {
                if (!painted_) {
                    painted_ = when;
                }
                return damaged->area;
            }
        }
        return std::nullopt;
    }

    xcb_window_t window() const { return window_; }
    double mappedMs() const { return millisecondsBetween(child_.started(), *mapped_); }
    double exposedMs() const {
        return exposed_ ? millisecondsBetween(child_.started(), *exposed_) : -1;
    }
    double paintedMs() const { return millisecondsBetween(child_.started(), *painted_); }

    // Asks the program to close its window, as the window manager's close box does.
    void close() const {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window_;
        message.type = x_.atom("WM_PROTOCOLS");
        message.data.data32[0] = x_.atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x_.connection(), 0, window_, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(x_.connection());
    }

private:
    void watch(xcb_window_t window) {
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE;
        xcb_change_window_attributes(x_.connection(), window, XCB_CW_EVENT_MASK, &events);
        const xcb_damage_damage_t damage = xcb_generate_id(x_.connection());
        xcb_damage_create(x_.connection(), damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        damages_[window] = damage;
        // The window may have been mapped before this client asked to hear of it.
        auto attributes = own(xcb_get_window_attributes_reply(
            x_.connection(), xcb_get_window_attributes(x_.connection(), window), nullptr));
        if (window_ == 0 && attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED &&
            windowPid(x_, window) == static_cast<uint32_t>(child_.pid())) {
            window_ = window;
            mapped_ = Clock::now();
            std::fprintf(stderr, "pomutaro-probe: the window was mapped before it was seen\n");
        }
    }

    const Display& x_;
    const Child& child_;
    std::map<xcb_window_t, xcb_damage_damage_t> damages_;
    xcb_window_t window_ = 0;
    std::optional<Clock::time_point> mapped_;
    std::optional<Clock::time_point> exposed_;
    std::optional<Clock::time_point> painted_;
};

// Lets the program settle: handles its events for `span` without waiting for anything.
void settle(const Display& x, ProgramWindow& program, std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    while (auto event = x.nextEvent(until)) {
        program.handle(event.get(), Clock::now());
    }
}

struct Point {
    int x = 0;
    int y = 0;
};

// Where the program's slots and copy buttons are on the screen. The window's client area
// is 2490 x 2850 twips below its menu bar, so the window's width gives the scale and its
// bottom edge the client area's top; the six rows stand 480 twips apart, each a slot at
// 120 twips from the left, 1695 wide, and a button at 1920, 495 wide, both 400 high.
struct Layout {
    std::vector<Point> slotCentres;
    std::vector<Point> buttonCentres;
    int slotWidth = 0;
};

Layout findLayout(const Display& x, xcb_window_t window) {
    auto geometry = own(
        xcb_get_geometry_reply(x.connection(), xcb_get_geometry(x.connection(), window), nullptr));
    auto origin = own(xcb_translate_coordinates_reply(
        x.connection(), xcb_translate_coordinates(x.connection(), window, x.root(), 0, 0),
        nullptr));
    if (!geometry || !origin) {
        fail("cannot read the program's window geometry");
    }
    const double scale = geometry->width / 2490.0;
    const double clientTop = geometry->height - 2850 * scale;
    auto at = [&](double left, double top) {
        return Point{origin->dst_x + static_cast<int>(left * scale),
                     origin->dst_y + static_cast<int>(clientTop + top * scale)};
    };
    Layout layout;
    layout.slotWidth = static_cast<int>(1695 * scale);
    for (int row = 0; row < 6; ++row) {
        layout.slotCentres.push_back(at(120 + 1695 / 2.0, row * 480 + 200));
        layout.buttonCentres.push_back(at(1920 + 495 / 2.0, row * 480 + 200));
    }
    // The slots are black: check one near its top edge, above any glyph.
    const Point probe = at(120 + 200, 60);
    auto image = own(xcb_get_image_reply(x.connection(),
                                         xcb_get_image(x.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                       x.root(), static_cast<int16_t>(probe.x),
                                                       static_cast<int16_t>(probe.y), 1, 1, ~0U),
                                         nullptr));
    const uint8_t* pixel = image ? xcb_get_image_data(image.get()) : nullptr;
    if (pixel == nullptr || pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0) {
        fail("the window's first slot is not where its layout puts it");
    }
    return layout;
}

void fakeMotion(const Display& x, Point at) {
    xcb_test_fake_input(x.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(),
                        static_cast<int16_t>(at.x), static_cast<int16_t>(at.y), 0);
}

void fakeButton(const Display& x, uint8_t type) {
    xcb_test_fake_input(x.connection(), type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void fakeKey(const Display& x, uint8_t type, xcb_keycode_t key) {
    xcb_test_fake_input(x.connection(), type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void click(const Display& x, Point at) {
    fakeMotion(x, at);
    fakeButton(x, XCB_BUTTON_PRESS);
    fakeButton(x, XCB_BUTTON_RELEASE);
    xcb_flush(x.connection());
}

void tap(const Display& x, xcb_keycode_t key) {
    fakeKey(x, XCB_KEY_PRESS, key);
    fakeKey(x, XCB_KEY_RELEASE, key);
    xcb_flush(x.connection());
}

xcb_keycode_t keycodeFor(const Display& x, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(x.connection());
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = own(xcb_get_keyboard_mapping_reply(
        x.connection(),
        xcb_get_keyboard_mapping(x.connection(), setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr));
    if (!mapping) {
        fail("cannot read the keyboard mapping");
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    for (int key = 0; key < count; ++key) {
        if (syms[key * perKey] == keysym) {
            return static_cast<xcb_keycode_t>(setup->min_keycode + key);
        }
    }
    fail("no key gives keysym " + std::to_string(keysym));
}

// Reads the CLIPBOARD's text as a paste would, each time its owner is set, until it
// equals `expected`. Returns false when the deadline passed first.
class ClipboardReader {
public:
    explicit ClipboardReader(const Display& x)
        : x_(x), clipboard_(x.atom("CLIPBOARD")), utf8_(x.atom("UTF8_STRING")),
          property_(x.atom("POMUTARO_PROBE")) {
        xcb_xfixes_select_selection_input(x.connection(), x.ownWindow(), clipboard_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        xcb_flush(x.connection());
    }

    bool awaitText(const std::string& expected, Clock::time_point deadline,
                   const std::function<void(const xcb_generic_event_t*)>& other) {
        while (auto event = x_.nextEvent(deadline)) {
            const uint8_t type = eventType(event.get());
            if (type == x_.selectionOwnerNotify()) {
                const auto* notify =
                    reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event.get());
                if (notify->owner != XCB_NONE) {
                    xcb_convert_selection(x_.connection(), x_.ownWindow(), clipboard_, utf8_,
                                          property_, notify->selection_timestamp);
                    xcb_flush(x_.connection());
                }
            } else if (type == XCB_SELECTION_NOTIFY) {
                const auto* notify =
                    reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
                if (notify->property != XCB_NONE && readProperty() == expected) {
                    return true;
                }
            } else {
                other(event.get());
            }
        }
        return false;
    }

private:
    std::string readProperty() {
        auto reply =
            own(xcb_get_property_reply(x_.connection(),
                                       xcb_get_property(x_.connection(), 1, x_.ownWindow(),
                                                        property_, XCB_ATOM_ANY, 0, 1U << 24),
                                       nullptr));
        if (!reply) {
            return {};
        }
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    }

    const Display& x_;
    xcb_atom_t clipboard_;
    xcb_atom_t utf8_;
    xcb_atom_t property_;
};

struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> program;

    int number(const std::string& name, int fallback) const {
        const auto found = values.find(name);
        return found == values.end() ? fallback : std::stoi(found->second);
    }
    const std::string& text(const std::string& name) const {
        const auto found = values.find(name);
        if (found == values.end()) {
            fail("missing --" + name);
        }
        return found->second;
    }
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            options.program.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
            fail("unexpected argument " + arg);
        }
        options.values[arg.substr(2)] = argv[++i];
    }
    return options;
}

constexpr auto kPatience = std::chrono::seconds(120);

int measureStart(const Options& options) {
    Display x;
    Child child(options.program);
    ProgramWindow program(x, child);
    program.awaitFirstPaint(Clock::now() + kPatience);
    settle(x, program, std::chrono::milliseconds(options.number("settle", 300)));
    program.close();
    const long peakKib = child.finish(std::chrono::seconds(5));
    std::printf("%.3f %.3f %.3f %ld\n", program.mappedMs(), program.exposedMs(),
                program.paintedMs(), peakKib);
    return 0;
}

int measureCopy(const Options& options) {
    Display x;
    ClipboardReader reader(x);
    // Slots 1 and 3 in turn: a confirmation shown below one button may cover the next.
    const int slots[2] = {0, 2};
    const std::string expected[2] = {readFile(options.text("expect1")),
                                     readFile(options.text("expect3"))};
    Child child(options.program);
    ProgramWindow program(x, child);
    program.awaitFirstPaint(Clock::now() + kPatience);
    settle(x, program, std::chrono::milliseconds(500));
    const Layout layout = findLayout(x, program.window());
    auto passOn = [&](const xcb_generic_event_t* event) { program.handle(event, Clock::now()); };
    const int rounds = options.number("rounds", 20);
    for (int round = 0; round < rounds; ++round) {
        const int turn = round % 2;
        const int slot = slots[turn];
        if (layout.buttonCentres.size() <= static_cast<size_t>(slot)) {
            fail("found too few slots in the program's window");
        }
        fakeMotion(x, layout.buttonCentres[slot]);
        xcb_flush(x.connection());
        settle(x, program, std::chrono::milliseconds(30));
        const auto pressed = Clock::now();
        fakeButton(x, XCB_BUTTON_PRESS);
        fakeButton(x, XCB_BUTTON_RELEASE);
        xcb_flush(x.connection());
        if (!reader.awaitText(expected[turn], Clock::now() + kPatience, passOn)) {
            fail("the clipboard never held slot " + std::to_string(slot + 1) + "'s text");
        }
        std::printf("%.3f\n", millisecondsBetween(pressed, Clock::now()));
        std::fflush(stdout);
        settle(x, program, std::chrono::milliseconds(50));
    }
    program.close();
    child.finish(std::chrono::seconds(5));
    return 0;
}

int measureXclip(const Options& options) {
    Display x;
    ClipboardReader reader(x);
    const std::string expected = readFile(options.text("expect"));
    const int rounds = options.number("rounds", 20);
    for (int round = 0; round < rounds; ++round) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            fail("cannot make a pipe");
        }
        Child xclip({"xclip", "-selection", "clipboard", "-i", "-loops", "1", "-quiet"},
                    pipeFds[0]);
        close(pipeFds[0]);
        const ssize_t written = write(pipeFds[1], expected.data(), expected.size());
        close(pipeFds[1]);
        if (written != static_cast<ssize_t>(expected.size())) {
            fail("cannot hand the text to xclip");
        }
        if (!reader.awaitText(expected, Clock::now() + kPatience, [](auto*) {})) {
            fail("xclip never offered the text");
        }
        std::printf("%.3f\n", millisecondsBetween(xclip.started(), Clock::now()));
        std::fflush(stdout);
        xclip.finish(std::chrono::seconds(2));
    }
    return 0;
}

// Waits for the window to draw a rectangle wider than a blinking text cursor, which is
// what typing into a slot scrolled to its end redraws.
bool awaitLineDrawn(const Display& x, ProgramWindow& program, int minimumWidth,
                    Clock::time_point deadline) {
    while (auto event = x.nextEvent(deadline)) {
        const auto area = program.handle(event.get(), Clock::now());
        if (area && area->width >= minimumWidth) {
            return true;
        }
    }
    return false;
}

int measureKeystroke(const Options& options) {
    Display x;
    const xcb_keycode_t letter = keycodeFor(x, 'x');
    const xcb_keycode_t end = keycodeFor(x, 0xff57);       // XK_End
    const xcb_keycode_t backspace = keycodeFor(x, 0xff08); // XK_BackSpace
    Child child(options.program);
    ProgramWindow program(x, child);
    program.awaitFirstPaint(Clock::now() + kPatience);
    settle(x, program, std::chrono::milliseconds(500));
    const Layout layout = findLayout(x, program.window());
    click(x, layout.slotCentres[0]);
    settle(x, program, std::chrono::milliseconds(100));
    tap(x, end);
    settle(x, program, std::chrono::milliseconds(300));
    const int minimumWidth = layout.slotWidth / 2;
    const int rounds = options.number("rounds", 20);
    for (int round = 0; round < rounds; ++round) {
        const auto pressed = Clock::now();
        tap(x, letter);
        if (!awaitLineDrawn(x, program, minimumWidth, Clock::now() + kPatience)) {
            fail("the typed letter never showed");
        }
        std::printf("%.3f\n", millisecondsBetween(pressed, Clock::now()));
        std::fflush(stdout);
        settle(x, program, std::chrono::milliseconds(60));
        tap(x, backspace);
        awaitLineDrawn(x, program, minimumWidth, Clock::now() + kPatience);
        settle(x, program, std::chrono::milliseconds(60));
    }
    child.finish(std::chrono::milliseconds(0));
    return 0;
}

int run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const Options options = parseOptions(argc, argv);
    const bool needsProgram = mode == "start" || mode == "copy" || mode == "keystroke";
    if (needsProgram && options.program.empty()) {
        fail("name the program after --");
    }
    if (mode == "start") {
        return measureStart(options);
    }
    if (mode == "copy") {
        return measureCopy(options);
    }
    if (mode == "xclip") {
        return measureXclip(options);
    }
    if (mode == "keystroke") {
        return measureKeystroke(options);
    }
    std::fprintf(stderr, "usage: pomutaro-probe start|copy|xclip|keystroke [--OPTION VALUE]... "
                         "[-- PROGRAM ARG...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pomutaro-probe: %s\n", error.what());
        return 2;
    }
}
