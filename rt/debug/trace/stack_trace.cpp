#include "debug/trace/stack_trace.hpp"

#include "Io/print.hpp"
#include "debug/dwarf/source_path.hpp"
#include "debug/dwarf/symbolize.hpp"
#include "debug/elf/symbols.hpp"
#include "debug/trace/SelfInfo.hpp"
#include "debug/trace/source_line.hpp"
#include "debug/unwind/Module.hpp"
#include "debug/unwind/capture.hpp"

using builtin::returnError;

namespace debug {

namespace {

Bytes unknown() {
    return literalBytes("???");
}

// How an address was recorded: a return address points past its call and is
// looked up one byte earlier; an exact one (a faulting instruction) is not.
enum class AddressKind : u8 { return_address, exact };

Error writeFrame(Io::Writer& w, const TtyConfig& tty, SelfInfo& self, SourceFile& source,
                 usize address, AddressKind kind) {
    usize lookup = kind == AddressKind::return_address && address != 0 ? address - 1 : address;
    u8 name_buffer[512];
    u8 path_buffer[1024];
    Bytes name = unknown();
    Bytes path = unknown();
    bool name_known = false;
    bool path_known = false;
    u64 line = 0;
    u64 column = 0;

    // Nothing describes an address outside the program's code (a return
    // address the unwinder read from a damaged stack, say), so it is not
    // looked up: each lookup would end in a walk over all the units, line
    // programs and symbols. Without program headers everything is looked up.
    bool code = self.module.phdrs.empty() || unwind::inCode(self.module, lookup);

    if (code && self.has_dwarf) {
        dwarf::SymbolInfo info =
            dwarf::symbolize(self.symbolizer, lookup, {name_buffer, sizeof name_buffer});
        if (info.name.present && info.name.value.len != 0) {
            name = {name_buffer, info.name.value.len};
            name_known = true;
        }
        if (info.location.present) {
            line = info.location.value.line;
            column = info.location.value.column;
            // One byte is kept for the terminator that opening the file needs.
            dwarf::Written written =
                dwarf::writeSourcePath(info.location.value, {path_buffer, sizeof path_buffer - 1});
            if (written.len != 0 && !written.truncated) {
                path = {path_buffer, written.len};
                path_buffer[written.len] = 0;
                path_known = true;
            }
        }
    }
    // The symbol table: the executable's, else the separate debug file's.
    const elf::File* tables[2] = {self.file.present ? &self.file.value : nullptr,
                                  self.debug_elf.present ? &self.debug_elf.value : nullptr};
    for (const elf::File* table : tables) {
        if (!code || name_known || table == nullptr) continue;
        auto symbol = elf::findFunctionSymbol(*table, lookup);
        // A signal handler returns to the first byte of the restorer, which
        // a return address less one misses: the function starting at the
        // address itself is the one.
        if (!symbol.present && lookup != address) {
            symbol = elf::findFunctionSymbol(*table, address);
            if (symbol.present && symbol.value.address != address) symbol = {};
        }
        if (symbol.present) {
            name = symbol.value.name;
            name_known = true;
        }
    }
    Bytes exe = self.name_len != 0 ? Bytes{reinterpret_cast<const u8*>(self.name), self.name_len}
                                   : unknown();

    if (Error err = tty.setColor(w, Color::bold); failed(err)) return returnError(err);
    Error err = Error::none;
    if (line != 0 && column != 0) {
        err = w.print<"{s}:{d}:{d}: ">(path, line, column);
    } else if (line != 0) {
        err = w.print<"{s}:{d}:???: ">(path, line);
    } else {
        err = w.print<"{s}:???:???: ">(path);
    }
    if (failed(err)) return returnError(err);
    if (Error e = tty.setColor(w, Color::reset); failed(e)) return returnError(e);
    if (Error e = w.print<"0x{x} in {s} ({s})\n">(address, name, exe); failed(e)) {
        return returnError(e);
    }
    if (path_known) {
        if (Error e = writeSourceLine(w, tty, source, reinterpret_cast<const char*>(path_buffer),
                                      line, column);
            failed(e)) {
            return returnError(e);
        }
    }
    return Error::none;
}

Error writeFrames(Io::Writer& w, const TtyConfig& tty, SelfInfo& self, Slice<const usize> frames,
                  bool first_exact) {
    SourceFile source;
    Error err = Error::none;
    for (usize i = 0; i < frames.len && !failed(err); ++i) {
        AddressKind kind = i == 0 && first_exact ? AddressKind::exact : AddressKind::return_address;
        err = writeFrame(w, tty, self, source, frames[i], kind);
    }
    releaseSourceFile(source);
    if (failed(err)) return returnError(err);
    return Error::none;
}

// The frames from the one that returns to `first_address` on; all of them
// when none does.
Slice<const usize> fromAddress(Slice<const usize> frames, usize first_address) {
    if (first_address == 0) return frames;
    for (usize i = 0; i < frames.len; ++i) {
        if (frames[i] == first_address) return frames.from(i);
    }
    return frames;
}

unwind::Options captureOptions(const SelfInfo& self, usize skip) {
    return unwind::Options{.modules = {&self.module, 1}, .stack = self.stack, .skip = skip};
}

}  // namespace

Error writeCurrentStackTrace(Io::Writer& w, const TtyConfig& tty, usize first_address) {
    SelfInfo self;
    openSelfInfo(self);
    usize addresses[unwind::max_frames];
    // Leave out this function's own frame: the first address returns into it.
    usize count = unwind::captureFromHere({addresses, unwind::max_frames}, captureOptions(self, 1));
    if (first_address == 0) first_address = reinterpret_cast<usize>(__builtin_return_address(0));
    Slice<const usize> frames = fromAddress({addresses, count}, first_address);
    Error err = writeFrames(w, tty, self, frames, false);
    closeSelfInfo(self);
    if (failed(err)) return returnError(err);
    return Error::none;
}

Error writeStackTraceFromContext(Io::Writer& w, const TtyConfig& tty, const void* ucontext) {
    SelfInfo self;
    openSelfInfo(self);
    usize addresses[unwind::max_frames];
    usize count = unwind::captureFromContext(ucontext, {addresses, unwind::max_frames},
                                             captureOptions(self, 0));
    Error err = writeFrames(w, tty, self, {addresses, count}, true);
    closeSelfInfo(self);
    if (failed(err)) return returnError(err);
    return Error::none;
}

Error writeErrorReturnTrace(Io::Writer& w, const TtyConfig& tty, const builtin::StackTrace& trace) {
    SelfInfo self;
    openSelfInfo(self);
    usize recorded = trace.index < trace.instruction_addresses.len
                         ? trace.index
                         : trace.instruction_addresses.len;
    Error err = writeFrames(w, tty, self, {trace.instruction_addresses.ptr, recorded}, false);
    if (!failed(err) && trace.index > recorded) {
        err = w.print<"({d} further entries found no room)\n">(trace.index - recorded);
    }
    closeSelfInfo(self);
    if (failed(err)) return returnError(err);
    return Error::none;
}

}  // namespace debug
