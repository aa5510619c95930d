// The curses loop: render the model, copy its cells to the terminal, wait
// for a key, hand it to the model. The wait wakes at least every PollMillis
// so that a signal that arrived during it is seen even when the read was
// not interrupted.
//
// Restoring the terminal: signals that end a program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) only set a flag; the loop sees it, ends curses (which
// restores the modes and the screen), and the signal is raised again with
// its default action, so the parent sees the program end by it. A crash
// (SIGSEGV and the like) cannot run curses: its handler writes the saved
// terminal modes back and sends the terminal's own reset strings, both
// async-signal-safe, before dying by the same signal.
#include "cli/viewer/curses_viewer.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "cli/viewer/external_commands.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace tome::viewer {

namespace {

constexpr int PollMillis = 250;
constexpr int BusyPollMillis = 20;
constexpr int EndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

volatile sig_atomic_t endSignal = 0;

// For the crash handler: set before curses starts, read only there.
struct termios savedModes;
bool modesSaved = false;
char resetStrings[512];
size_t resetLength = 0;

void OnEndSignal(int signal) {
    endSignal = signal;
}

void OnCrash(int signal) {
    if (modesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    if (resetLength > 0) {
        ssize_t ignored = write(STDOUT_FILENO, resetStrings, resetLength);
        (void)ignored;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void AddResetString(const char* capability) {
    char* value = tigetstr(const_cast<char*>(capability));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
    const size_t length = std::strlen(value);
    if (resetLength + length > sizeof resetStrings) return;
    std::memcpy(resetStrings + resetLength, value, length);
    resetLength += length;
}

// The handlers of the process while curses runs; the old ones come back
// with the object.
class SignalGuard {
  public:
    SignalGuard() {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = OnEndSignal;  // no SA_RESTART: a read in progress returns
        for (size_t i = 0; i < std::size(EndSignals); ++i)
            sigaction(EndSignals[i], &action, &oldEnd[i]);
        action.sa_handler = OnCrash;
        action.sa_flags = SA_RESETHAND;
        for (size_t i = 0; i < std::size(CrashSignals); ++i)
            sigaction(CrashSignals[i], &action, &oldCrash[i]);
    }
    ~SignalGuard() {
        for (size_t i = 0; i < std::size(EndSignals); ++i)
            sigaction(EndSignals[i], &oldEnd[i], nullptr);
        for (size_t i = 0; i < std::size(CrashSignals); ++i)
            sigaction(CrashSignals[i], &oldCrash[i], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    struct sigaction oldEnd[std::size(EndSignals)];
    struct sigaction oldCrash[std::size(CrashSignals)];
};

// Curses on the terminal of standard input and output; ended with the
// object, on every path out of the loop.
class CursesSession {
  public:
    explicit CursesSession(std::string& failure) {
        modesSaved = tcgetattr(STDIN_FILENO, &savedModes) == 0;
        screen = newterm(nullptr, stdout, stdin);
        if (screen == nullptr) {
            const char* term = std::getenv("TERM");
            failure = std::string("Cannot use the terminal (TERM=") + (term != nullptr ? term : "") + ")";
            return;
        }
        set_term(screen);
        resetLength = 0;
        AddResetString("sgr0");
        AddResetString("cnorm");
        AddResetString("rmkx");
        AddResetString("rmcup");
        cbreak();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        keypad(stdscr, TRUE);
        set_escdelay(25);
        wtimeout(stdscr, PollMillis);
        mousemask(BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
        mouseinterval(0);
    }
    ~CursesSession() {
        if (screen == nullptr) return;
        endwin();
        delscreen(screen);
        resetLength = 0;
    }
    CursesSession(const CursesSession&) = delete;
    CursesSession& operator=(const CursesSession&) = delete;

    bool Usable() const { return screen != nullptr; }

  private:
    SCREEN* screen = nullptr;
};

attr_t CursesAttrs(Attrs attrs) {
    attr_t result = A_NORMAL;
    if (attrs & AttrBold) result |= A_BOLD;
    if (attrs & AttrReverse) result |= A_REVERSE;
    if (attrs & AttrUnderline) result |= A_UNDERLINE;
    return result;
}

void Draw(const Screen& screen) {
    for (int r = 0; r < screen.rows && r < LINES; ++r) {
        for (int c = 0; c < screen.cols && c < COLS; ++c) {
            const Cell& cell = screen.At(r, c);
            if (cell.ch == 0) continue;  // the right half of a wide character
            if (cell.attrs & AttrRule) {
                mvadd_wch(r, c, WACS_VLINE);
                continue;
            }
            const wchar_t text[3] = {cell.ch, cell.mark, 0};
            cchar_t shown;
            setcchar(&shown, text, CursesAttrs(cell.attrs), 0, nullptr);
            mvadd_wch(r, c, &shown);
        }
    }
    if (screen.cursorRow >= 0) {
        curs_set(1);
        move(screen.cursorRow, screen.cursorCol);
    } else {
        curs_set(0);
        move(screen.rows - 1, 0);
    }
    refresh();
}

// A key as get_wch gives it, in the model's terms; false for one to ignore.
// One case per curses key code: a table in the form of a switch.
bool TranslateKey(int kind, wint_t code, Key& key) {
    if (kind == KEY_CODE_YES) {
        switch (code) {
            case KEY_UP:
                key = Key::Of(KeyCode::Up);
                return true;
            case KEY_DOWN:
                key = Key::Of(KeyCode::Down);
                return true;
            case KEY_LEFT:
                key = Key::Of(KeyCode::Left);
                return true;
            case KEY_RIGHT:
                key = Key::Of(KeyCode::Right);
                return true;
            case KEY_NPAGE:
                key = Key::Of(KeyCode::PageDown);
                return true;
            case KEY_PPAGE:
                key = Key::Of(KeyCode::PageUp);
                return true;
            case KEY_HOME:
                key = Key::Of(KeyCode::Home);
                return true;
            case KEY_END:
                key = Key::Of(KeyCode::End);
                return true;
            case KEY_ENTER:
                key = Key::Of(KeyCode::Enter);
                return true;
            case KEY_BACKSPACE:
                key = Key::Of(KeyCode::Backspace);
                return true;
            case KEY_BTAB:
                key = Key::Of(KeyCode::BackTab);
                return true;
            case KEY_RESIZE:
                key = Key::Of(KeyCode::Resize);
                return true;
            case KEY_MOUSE: {
                MEVENT event;
                if (getmouse(&event) != OK) return false;
                if (event.bstate & BUTTON4_PRESSED) {
                    key = Key::Of(KeyCode::WheelUp);
                    return true;
                }
                if (event.bstate & BUTTON5_PRESSED) {
                    key = Key::Of(KeyCode::WheelDown);
                    return true;
                }
                return false;
            }
            default:
                if (code == static_cast<wint_t>(KEY_F(1))) {
                    key = Key::Of(KeyCode::F1);
                    return true;
                }
                return false;
        }
    }
    switch (code) {
        case L'\r':
        case L'\n':
            key = Key::Of(KeyCode::Enter);
            return true;
        case L'\t':
            key = Key::Of(KeyCode::Tab);
            return true;
        case 0x1B:
            key = Key::Of(KeyCode::Escape);
            return true;
        case 0x7F:
        case 0x08:
            key = Key::Of(KeyCode::Backspace);
            return true;
        default:
            break;
    }
    if (code < 0x20) {
        key = Key::Ctrl(static_cast<wchar_t>(code + L'@'));
        return true;
    }
    key = Key::Char(static_cast<wchar_t>(code));
    return true;
}

// The editor or the command gets the terminal as it was before curses;
// after a command, the screen stays until Enter, as less does it.
void RunExternal(Viewer& viewer, const Viewer::External& run) {
    def_prog_mode();
    endwin();
    std::string why;
    HelpReader& reader = viewer.Store().ScreenReader();
    bool done = false;
    if (run.pipe) {
        done = PipeChapter(reader, run.chapter, run.encoding, run.command, why);
        static const char prompt[] = "(press Enter to return to the viewer)";
        ssize_t ignored = write(STDOUT_FILENO, prompt, sizeof prompt - 1);
        (void)ignored;
        char c = 0;
        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n' && c != '\r') {
        }
    } else {
        done = EditChapter(reader, run.chapter, run.encoding, why);
    }
    // A Ctrl-C meant for the other program does not end the viewer.
    if (endSignal == SIGINT) endSignal = 0;
    reset_prog_mode();
    clearok(curscr, TRUE);
    refresh();
    viewer.Report(done ? L"" : DecodeText(why, Encoding::Auto));
}

}  // namespace

// A terminal whose description has no way to put the cursor at a place
// (TERM=dumb, or one unknown) cannot hold a full-screen program.
bool CanPlaceCursor() {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return false;
    char* move = tigetstr(const_cast<char*>("cup"));
    const bool usable = move != nullptr && move != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    return usable;
}

int RunOnTerminal(Viewer& viewer, std::string& failure) {
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) {
        failure = "The viewer needs a terminal (standard input and output)";
        return 1;
    }
    if (!CanPlaceCursor()) {
        const char* term = std::getenv("TERM");
        failure = std::string("The terminal (TERM=") + (term != nullptr ? term : "") +
                  ") cannot place the cursor: the text follows as show writes it";
        return NoFullScreen;
    }
    endSignal = 0;
    int ended = 0;
    {
        SignalGuard signals;
        CursesSession session(failure);
        if (!session.Usable()) return 1;
        Screen screen;
        viewer.Resize(LINES, COLS);
        bool going = true;
        while (going) {
            // Ctrl-C while a search runs stops the search, not the viewer.
            if (endSignal == SIGINT && viewer.Busy()) {
                endSignal = 0;
                viewer.Handle(Key::Of(KeyCode::Escape));
            }
            if (endSignal != 0) break;
            viewer.Poll();
            viewer.Render(screen);
            Draw(screen);
            // While a search runs, the wait is short: its progress and its
            // end are shown as they come.
            wtimeout(stdscr, viewer.Busy() ? BusyPollMillis : PollMillis);
            wint_t code = 0;
            const int kind = get_wch(&code);
            if (endSignal != 0 || kind == ERR) continue;
            Key key;
            if (!TranslateKey(kind, code, key)) continue;
            // Memory that cannot be had for one key's work is that key's
            // failure: the viewer says so and goes on.
            try {
                if (key.code == KeyCode::Resize) viewer.Resize(LINES, COLS);
                going = viewer.Handle(key);
            } catch (const std::bad_alloc&) {
                viewer.Report(L"Out of memory: the key could not be done");
            }
            if (std::optional<Viewer::External> run = viewer.TakeExternal()) RunExternal(viewer, *run);
            if (viewer.RedrawAsked()) clearok(curscr, TRUE);
        }
        ended = endSignal;
    }
    if (ended != 0) {
        // The terminal is restored and the old handlers are back.
        signal(ended, SIG_DFL);
        raise(ended);
    }
    return 0;
}

}  // namespace tome::viewer
