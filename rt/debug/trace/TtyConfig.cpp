/*
 * Decides from the environment and standard error whether to colour, then writes the escape
 * sequences. The first rule that applies wins, so a forced setting skips the checks of TERM and
 * the terminal.
 */
#include "debug/trace/TtyConfig.hpp"

#include "builtin/StackTrace.hpp"
#include "linux/calls.hpp"
#include "linux/numbers.hpp"
#include "start/process.hpp"

namespace debug {

namespace {

bool isSet(const char* value) {
    return value != nullptr && value[0] != 0;
}

bool equals(const char* a, const char* b) {
    usize i = 0;
    while (a[i] != 0 && a[i] == b[i]) ++i;
    // Equal only if both ended together: "dumb" against "dumber" stops at index 4, where 0 differs
    // from 'e'.
    return a[i] == b[i];
}

bool stderrIsTerminal() {
    // Room for the kernel's termios record; only success matters.
    u8 termios[64];
    return linux::ioctl(2, linux::tcgets, termios) == 0;
}

}  // namespace

TtyConfig detectTtyConfig() {
    if (isSet(start::getenv("NO_COLOR"))) return {false};
    if (isSet(start::getenv("CLICOLOR_FORCE"))) return {true};
    const char* term = start::getenv("TERM");
    if (term != nullptr && equals(term, "dumb")) return {false};
    return {stderrIsTerminal()};
}

Error TtyConfig::setColor(Io::Writer& w, Color color) const {
    if (!escape_codes) return Error::none;
    static constexpr const char* sequences[] = {"\x1b[0m",  "\x1b[1m",  "\x1b[2m",
                                                "\x1b[31m", "\x1b[32m", "\x1b[36m"};
    // Indexed by the enumerator's value, so the table must keep the order of Color.
    const char* sequence = sequences[static_cast<u8>(color)];
    usize n = 0;
    while (sequence[n] != 0) ++n;
    if (Error err = w.writeAll({reinterpret_cast<const u8*>(sequence), n}); failed(err)) {
        return builtin::returnError(err);
    }
    return Error::none;
}

}  // namespace debug
