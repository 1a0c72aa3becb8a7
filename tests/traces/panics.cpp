// Panics, one case per argument: the compiler's checks (signed overflow, an
// array index, unreachable code), the run time's own (a slice index, a mutex
// locked twice by its holder), a panic after an error passed up with
// returnError, an error-return trace longer than its room, a panic raised
// while a panic is being reported, and one in a signal handler.
//
// Each case calls down a chain of functions that are never inlined, in
// namespaces and classes, so that the report has several frames with
// qualified names. A comment "trace:NAME" marks each line the driver expects
// in a frame.
#include "Progress/stderr.hpp"
#include "builtin/Error.hpp"
#include "builtin/Slice.hpp"
#include "builtin/StackTrace.hpp"
#include "debug/panic.hpp"
#include "fixture.hpp"
#include "linux/restorer.hpp"
#include "thread/Mutex.hpp"

namespace {

// Operands the compiler cannot see through.
volatile int opaque_max = 2147483647;
volatile int opaque_one = 1;
volatile int opaque_two = 2;
volatile int opaque_four = 4;
volatile usize opaque_three = 3;
volatile int sink = 0;

}  // namespace

namespace Trace {

namespace Ledger {

struct Account {
    int balance;
    [[gnu::noinline]] void deposit(int amount);
};

void Account::deposit(int amount) {
    balance += amount;  // trace:overflow.deposit
}

[[gnu::noinline]] void credit(Account& account, int amount) {
    account.deposit(amount);  // trace:overflow.credit
}

}  // namespace Ledger

namespace Table {

class Row {
  public:
    explicit Row(Slice<int> cells) : cells_(cells) {}
    [[gnu::noinline]] int cell(usize column) const;

  private:
    Slice<int> cells_;
};

int Row::cell(usize column) const {
    return cells_[column];  // trace:slice.cell
}

struct Grid {
    int values[4];
    // Not the last member: GCC does not check an index into an array at the
    // end of a structure, which may be a flexible array.
    int checksum;
    [[gnu::noinline]] int get(int index) const;
};

int Grid::get(int index) const {
    return values[index];  // trace:array.get
}

}  // namespace Table

namespace Modes {

[[gnu::noinline]] int describe(int mode) {
    switch (mode) {
        case 0:
            return 10;
        case 1:
            return 20;
        default:
            __builtin_unreachable();  // trace:unreachable.describe
    }
}

}  // namespace Modes

namespace Locks {

class Guarded {
  public:
    [[gnu::noinline]] void update();
    [[gnu::noinline]] void updateAll();

  private:
    thread::Mutex mutex_;
    int value_ = 0;
};

void Guarded::update() {
    mutex_.lock();  // trace:deadlock.update
    value_ += 1;
    mutex_.unlock();
}

void Guarded::updateAll() {
    mutex_.lock();
    update();  // trace:deadlock.updateAll
    mutex_.unlock();
}

}  // namespace Locks

namespace Store {

[[gnu::noinline]] Error readBlock() {
    return builtin::returnError(Error::InputOutput);  // trace:error.readBlock
}

[[gnu::noinline]] Error readRecord() {
    if (Error err = readBlock(); failed(err)) {
        return builtin::returnError(err);  // trace:error.readRecord
    }
    return Error::none;
}

[[gnu::noinline]] Error readIndex() {
    if (Error err = readRecord(); failed(err)) {
        return builtin::returnError(err);  // trace:error.readIndex
    }
    return Error::none;
}

// Fails at depth 0 and passes the error up through every level above.
[[gnu::noinline]] Error descend(int depth) {
    if (depth == 0) return builtin::returnError(Error::NoSpaceLeft);  // trace:deep.origin
    if (Error err = descend(depth - 1); failed(err)) {
        return builtin::returnError(err);  // trace:deep.pass
    }
    return Error::none;
}

}  // namespace Store

namespace Output {

// Hands the standard-error writer a buffer at an address that is not mapped
// and flushes it: the vectored write fails with EFAULT, which panics; that
// panic's report takes the writer again and its flush of the same buffer
// fails the same way while the first panic is still in progress.
[[gnu::noinline]] void flushUnmappedBuffer() {
    auto* unmapped = reinterpret_cast<u8*>(uptr{0x10});
    Io::Writer* w = Progress::lockStderrWriter({unmapped, 64});
    w->end = 64;
    // Never returns: the failed write panics.
    (void)w->flush();
}

}  // namespace Output

namespace Signals {

constexpr int sigusr1 = 10;

// Overflows in a signal handler: the report's trace goes through the
// kernel's signal frame to the code the signal interrupted.
void onUser1(int) {
    int total = opaque_max;
    total += opaque_one;  // trace:signal.handler
    sink = total;
}

[[gnu::noinline]] void installHandler() {
    linux::kernel_sigaction action{};
    action.handler = reinterpret_cast<void*>(onUser1);
    action.flags = linux::sa::restorer;
    action.restorer = linux::restoreRt;
    if (linux::rtSigaction(sigusr1, &action, nullptr) != 0) linux::exitGroup(10);
}

[[gnu::noinline]] void raiseUser1() {
    (void)linux::tkill(static_cast<int>(linux::gettid()), sigusr1);  // trace:signal.raise
}

}  // namespace Signals

}  // namespace Trace

namespace {

[[gnu::noinline]] void overflowCase() {
    Trace::Ledger::Account account{opaque_max};
    Trace::Ledger::credit(account, opaque_one);  // trace:overflow.case
}

[[gnu::noinline]] void sliceIndexCase() {
    int cells[3] = {1, 2, 3};
    Trace::Table::Row row({cells, 3});
    (void)row.cell(opaque_three);  // trace:slice.case
}

[[gnu::noinline]] void arrayIndexCase() {
    Trace::Table::Grid grid{{1, 2, 3, 4}, 10};
    (void)grid.get(opaque_four);  // trace:array.case
}

[[gnu::noinline]] void unreachableCase() {
    (void)Trace::Modes::describe(opaque_two);  // trace:unreachable.case
}

[[gnu::noinline]] void deadlockCase() {
    Trace::Locks::Guarded guarded;
    guarded.updateAll();  // trace:deadlock.case
}

[[gnu::noinline]] void errorReturnCase() {
    if (Error err = Trace::Store::readIndex(); failed(err)) {
        debug::panic(literalBytes("index unreadable"));  // trace:error.case
    }
}

[[gnu::noinline]] void errorReturnOverflowCase() {
    // One entry at the origin and one at each of the 39 levels above it: 40
    // entries for a trace with room for 32.
    if (Error err = Trace::Store::descend(39); failed(err)) {
        debug::panic(literalBytes("too deep"));  // trace:deep.case
    }
}

[[gnu::noinline]] void recursivePanicCase() {
    Trace::Output::flushUnmappedBuffer();
}

[[gnu::noinline]] void signalHandlerCase() {
    Trace::Signals::installHandler();
    Trace::Signals::raiseUser1();  // trace:signal.case
}

constexpr fixture::Case cases[] = {
    {"overflow", overflowCase},
    {"slice_index", sliceIndexCase},
    {"array_index", arrayIndexCase},
    {"unreachable", unreachableCase},
    {"deadlock", deadlockCase},
    {"error_return", errorReturnCase},
    {"error_return_overflow", errorReturnOverflowCase},
    {"recursive_panic", recursivePanicCase},
    {"signal_handler", signalHandlerCase},
};

}  // namespace

extern "C" Error main() {
    fixture::dispatch({cases, sizeof cases / sizeof cases[0]});  // trace:main
    return Error::none;
}
